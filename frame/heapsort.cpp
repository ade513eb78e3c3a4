/*
 * Sorts by building a max-heap, then repeatedly swapping its root behind the shrinking heap and
 * sifting the new root down.
 */
#include "heapsort.h"

void establishheapproperty(double *values, int node, int last)
{
    int a = node;
    while (2 * a + 1 <= last) {
        int c = 2 * a + 1;
        if (c < last && values[c + 1] > values[c]) ++c;  // equal: keep the left child
        // Stopping here relies on both subtrees already being heaps, which is why createheap works
        // from the last parent upward.
        if (values[a] >= values[c]) return;
        double t = values[a];
        values[a] = values[c];
        values[c] = t;
        a = c;
    }
}

void createheap(double *values, int first, int last)
{
    for (int node = last / 2; node >= first; --node) establishheapproperty(values, node, last);
}

void utilheapsort(double *values, int count)
{
    if (count <= 1) return;
    createheap(values, 0, count - 1);
    for (int i = count - 1; i >= 1; --i) {
        double t = values[0];
        values[0] = values[i];
        values[i] = t;
        establishheapproperty(values, 0, i - 1);
    }
}
