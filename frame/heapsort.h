// In-place heap sort of doubles into ascending order.
#pragma once

void utilheapsort(double *values, int count);
// Makes values[first..last] (inclusive) a max-heap.
void createheap(double *values, int first, int last);
// Sifts values[node] down within indexes 0..last.
void establishheapproperty(double *values, int node, int last);
