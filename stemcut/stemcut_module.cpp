// The stemcut extension module: the stem profile and the bucking of the
// Korvex framework's korvexoperation module, natively.  Both methods take
// their arguments by position, write into the caller's NumPy arrays in place
// and answer arguments they cannot use with the integer -1, leaving no
// exception pending.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <cstdint>

#include "bucking.h"
#include "taper.h"

namespace {

// What an array argument must offer before any element is touched.
struct ArrayNeeds {
    int type_num;   // NPY_DOUBLE or NPY_INT32
    int ndim;       // the dimensions addressed (1 or 2)
    npy_intp rows;  // elements along the first dimension that are used
    npy_intp cols;  // elements along the second (two-dimensional arrays)
    bool written;
};

// True when `a` holds native-order elements of the wanted type, has at least
// the dimensions addressed and, when any row is used, enough rows and
// columns for them (and no empty trailing dimension), and is writeable if
// it is written.  Nothing is read from the data here.
bool fits(PyArrayObject *a, const ArrayNeeds &need)
{
    if (PyArray_TYPE(a) != need.type_num || !PyArray_ISNOTSWAPPED(a)) return false;
    if (PyArray_NDIM(a) < need.ndim) return false;
    if (need.written && !PyArray_ISWRITEABLE(a)) return false;
    if (need.rows <= 0) return true;
    const npy_intp *shape = PyArray_DIMS(a);
    if (shape[0] < need.rows) return false;
    if (need.ndim == 2 && shape[1] < need.cols) return false;
    for (int d = need.ndim; d < PyArray_NDIM(a); ++d)
        if (shape[d] < 1) return false;
    return true;
}

stemcut::StridedMatrix matrix(PyArrayObject *a)
{
    return {PyArray_BYTES(a), PyArray_STRIDE(a, 0), PyArray_STRIDE(a, 1)};
}

template <typename T>
stemcut::StridedVector<T> vector(PyArrayObject *a)
{
    return {PyArray_BYTES(a), PyArray_STRIDE(a, 0)};
}

// The answer to arguments that cannot be used.
PyObject *argument_error()
{
    PyErr_Clear();
    return PyLong_FromLong(-1);
}

PyObject *compute_treestem(PyObject *, PyObject *args)
{
    PyArrayObject *stem;
    int species, n_sections;
    double dbh, height, step;
    if (!PyArg_ParseTuple(args, "O!iiddd:compute_tree", &PyArray_Type, &stem, &species,
                          &n_sections, &dbh, &height, &step))
        return argument_error();
    if (!fits(stem, {NPY_DOUBLE, 2, n_sections, stemcut::kStemColumns, true}))
        return argument_error();
    double volume =
        stemcut::compute_treestem(matrix(stem), species, n_sections, dbh, height, step);
    return PyFloat_FromDouble(volume);
}

PyObject *bucking_algorithm(PyObject *, PyObject *args)
{
    int n_points, n_log_types;
    double step;
    PyArrayObject *stem, *log_types, *best_volume, *best_value, *best_log, *best_start;
    if (!PyArg_ParseTuple(args, "iidO!O!O!O!O!O!:bucking_algorithm", &n_points, &n_log_types,
                          &step, &PyArray_Type, &stem, &PyArray_Type, &log_types,
                          &PyArray_Type, &best_volume, &PyArray_Type, &best_value,
                          &PyArray_Type, &best_log, &PyArray_Type, &best_start))
        return argument_error();
    if (!fits(stem, {NPY_DOUBLE, 2, n_points, stemcut::kStemColumns, false})
        || !fits(log_types, {NPY_DOUBLE, 2, n_log_types, stemcut::kLogColumns, false})
        || !fits(best_volume, {NPY_DOUBLE, 1, n_points, 1, true})
        || !fits(best_value, {NPY_DOUBLE, 1, n_points, 1, true})
        || !fits(best_log, {NPY_DOUBLE, 1, n_points, 1, true})
        || !fits(best_start, {NPY_INT32, 1, n_points, 1, true}))
        return argument_error();
    stemcut::bucking_algorithm(n_points, n_log_types, step, matrix(stem), matrix(log_types),
                               vector<double>(best_volume), vector<double>(best_value),
                               vector<double>(best_log), vector<std::int32_t>(best_start));
    return PyLong_FromLong(1);
}

PyMethodDef methods[] = {
    {"compute_treestem", compute_treestem, METH_VARARGS,
     "Compute a tree stem with taper curve algorithm."},
    {"bucking_algorithm", bucking_algorithm, METH_VARARGS, "Optimize a stem for maximized value."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "stemcut",
    "Native implementations of stem operations of the korvexoperation module.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_stemcut(void)
{
    if (_import_array() < 0) {
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        return nullptr;
    }
    return PyModule_Create(&module_def);
}
