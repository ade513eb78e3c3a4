// Views of caller-owned arrays addressed through a base pointer and byte
// strides, the way NumPy lays out an array: element (i, c) of a matrix lies at
// data + i * row_stride + c * col_stride.  Row-major, column-major and other
// strided (also negatively strided) layouts are all read in place.  Elements
// are moved with memcpy, so a view need not be aligned to its element type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace stemcut {

template <typename T>
struct StridedVector {
    char *data;
    std::ptrdiff_t stride;

    T get(std::ptrdiff_t i) const
    {
        T v;
        std::memcpy(&v, data + i * stride, sizeof v);
        return v;
    }
    void set(std::ptrdiff_t i, T v) const { std::memcpy(data + i * stride, &v, sizeof v); }
};

struct StridedMatrix {
    char *data;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t col_stride;

    double get(std::ptrdiff_t i, std::ptrdiff_t c) const
    {
        double v;
        std::memcpy(&v, data + i * row_stride + c * col_stride, sizeof v);
        return v;
    }
    void set(std::ptrdiff_t i, std::ptrdiff_t c, double v) const
    {
        std::memcpy(data + i * row_stride + c * col_stride, &v, sizeof v);
    }
};

}  // namespace stemcut
