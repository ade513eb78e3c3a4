// The goalfun extension module: the utility of a sub-objective's value for
// the Korvex framework's optimisation.  A utility is 0 at value 0 and 1 at the
// sub-objective's maxvalue, along two straight segments that meet at one
// breakpoint; values, breakpoint, span and utility are single-precision.

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

namespace {

const char kFunctionName[] = "_value2utility";
const char *const kParameterNames[] = {"sub", "value", "maxvalue"};
constexpr Py_ssize_t kParameterCount = 3;

// Adds an entry for goalfun._value2utility to the traceback of the pending
// exception.  A failure to build the entry leaves the exception as it was.
void add_traceback(PyObject *module)
{
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyCodeObject *code = PyCode_NewEmpty("goalfun_module.cpp", "goalfun._value2utility", 1);
    PyObject *globals = module ? PyModule_GetDict(module) : nullptr;
    PyFrameObject *frame = nullptr;
    if (code && globals) frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    if (frame) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(code);
}

// Raises the TypeError of a call that does not supply the three arguments.
void wrong_count(Py_ssize_t given)
{
    PyErr_Format(PyExc_TypeError, "%s() takes %s %zd positional argument%s (%zd given)",
                 kFunctionName, "exactly", kParameterCount, "s", given);
}

// Binds the arguments: by position first, then the missing ones by keyword
// in parameter order; then any keyword left over is an error.  Returns false
// with a TypeError set.  `out`, all null on entry, receives new references
// (also on failure, for the arguments bound so far): Python code that runs
// later in the call may empty a keyword dict that the caller still reaches.
bool bind_arguments(PyObject *args, PyObject *kwargs, PyObject *out[kParameterCount])
{
    Py_ssize_t n_pos = PyTuple_GET_SIZE(args);
    if (n_pos > kParameterCount) {
        wrong_count(n_pos);
        return false;
    }
    for (Py_ssize_t i = 0; i < n_pos; ++i) {
        out[i] = PyTuple_GET_ITEM(args, i);
        Py_INCREF(out[i]);
    }
    Py_ssize_t n_kw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    for (Py_ssize_t i = n_pos; i < kParameterCount; ++i) {
        PyObject *v = n_kw > 0 ? PyDict_GetItemString(kwargs, kParameterNames[i]) : nullptr;
        if (!v) {
            wrong_count(i);
            return false;
        }
        Py_INCREF(v);
        out[i] = v;
    }
    Py_ssize_t n_by_keyword = kParameterCount - n_pos;
    if (n_kw <= n_by_keyword) return true;
    // Some keyword is not one of the parameters taken by keyword: name it.
    Py_ssize_t pos = 0;
    PyObject *key, *v;
    while (PyDict_Next(kwargs, &pos, &key, &v)) {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", kFunctionName);
            return false;
        }
        Py_ssize_t index = -1;
        for (Py_ssize_t i = 0; i < kParameterCount; ++i)
            if (PyUnicode_CompareWithASCIIString(key, kParameterNames[i]) == 0) index = i;
        if (index >= n_pos) continue;
        if (index >= 0)
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                         kFunctionName, key);
        else
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                         kFunctionName, key);
        return false;
    }
    return true;
}

// Converts a number by the interpreter's float conversion, rounded to single
// precision.  Returns false with the conversion's exception set.
bool as_float(PyObject *obj, float *out)
{
    double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) return false;
    *out = static_cast<float>(d);
    return true;
}

// sub.ufunc.<name>, fetching ufunc from sub anew.  New reference or null.
PyObject *ufunc_attribute(PyObject *sub, const char *name)
{
    PyObject *ufunc = PyObject_GetAttrString(sub, "ufunc");
    if (!ufunc) return nullptr;
    PyObject *attr = PyObject_GetAttrString(ufunc, name);
    Py_DECREF(ufunc);
    return attr;
}

// sub.ufunc.<name> converted to single precision.
bool ufunc_float(PyObject *sub, const char *name, float *out)
{
    PyObject *attr = ufunc_attribute(sub, name);
    if (!attr) return false;
    bool ok = as_float(attr, out);
    Py_DECREF(attr);
    return ok;
}

// The utility of `value` on the segment from (x0, u0) to (x1, u1); 0 on a
// segment of no positive span.
float linear_utility(float value, float x0, float x1, float u0, float u1)
{
    float span = x1 - x0;
    if (!(span > 0)) return 0;
    double t = (static_cast<double>(value) - static_cast<double>(x0)) / static_cast<double>(span);
    return static_cast<float>((1 - t) * static_cast<double>(u0) + t * static_cast<double>(u1));
}

// The body of _value2utility once its arguments are bound.
PyObject *value2utility(PyObject *sub, PyObject *value_obj, PyObject *maxvalue_obj)
{
    float value, maxvalue;
    if (!as_float(value_obj, &value) || !as_float(maxvalue_obj, &maxvalue)) return nullptr;

    PyObject *midpoint = ufunc_attribute(sub, "midpoint");
    if (!midpoint) return nullptr;
    int has_midpoint = PyObject_IsTrue(midpoint);
    Py_DECREF(midpoint);
    if (has_midpoint < 0) return nullptr;

    float x, y;
    if (has_midpoint) {
        if (!ufunc_float(sub, "x", &x) || !ufunc_float(sub, "y", &y)) return nullptr;
    } else {
        x = static_cast<float>(maxvalue * 0.5);
        y = 0.5f;
    }

    PyObject *type = ufunc_attribute(sub, "type");
    if (!type) return nullptr;
    PyObject *linear = PyUnicode_FromString("linear");
    int is_linear = linear ? PyObject_RichCompareBool(type, linear, Py_EQ) : -1;
    Py_XDECREF(linear);
    Py_DECREF(type);
    if (is_linear < 0) return nullptr;

    if (is_linear) {
        float utility = value > x ? linear_utility(value, x, maxvalue, y, 1)
                                  : linear_utility(value, 0, x, 0, y);
        return Py_BuildValue("(ds)", static_cast<double>(utility), "");
    }

    type = ufunc_attribute(sub, "type");
    if (!type) return nullptr;
    PyObject *format = PyUnicode_FromString("Invalid subobjective function type: '%s'");
    PyObject *message = format ? PyNumber_Remainder(format, type) : nullptr;
    Py_XDECREF(format);
    Py_DECREF(type);
    if (!message) return nullptr;
    return Py_BuildValue("(ON)", Py_None, message);
}

PyObject *value2utility_entry(PyObject *module, PyObject *args, PyObject *kwargs)
{
    PyObject *bound[kParameterCount] = {nullptr, nullptr, nullptr};
    PyObject *result = nullptr;
    if (bind_arguments(args, kwargs, bound)) result = value2utility(bound[0], bound[1], bound[2]);
    for (PyObject *arg : bound) Py_XDECREF(arg);
    if (!result) add_traceback(module);
    return result;
}

PyMethodDef functions[] = {
    {"_value2utility", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(value2utility_entry)),
     METH_VARARGS | METH_KEYWORDS, "Transform real values to utilities\n    "},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "goalfun",
    "Utilities of sub-objective values for the optimisation of the Korvex framework.",
    -1,
    functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Binds module.<name> to <source>.<attribute> (the source itself without one).
bool bind(PyObject *module, const char *name, PyObject *source, const char *attribute)
{
    PyObject *obj = source;
    if (attribute)
        obj = PyObject_GetAttrString(source, attribute);
    else
        Py_INCREF(obj);
    if (!obj) return false;
    // PyModule_AddObject takes the reference only when it succeeds.
    if (PyModule_AddObject(module, name, obj) == 0) return true;
    Py_DECREF(obj);
    return false;
}

// Takes the NumPy types the module works with; each must be a type object.
bool take_numpy_types()
{
    PyObject *numpy = PyImport_ImportModule("numpy");
    if (!numpy) return false;
    static const char *const names[] = {"dtype", "flatiter", "broadcast", "ndarray", "ufunc"};
    bool ok = true;
    for (const char *name : names) {
        PyObject *t = PyObject_GetAttrString(numpy, name);
        if (t && !PyType_Check(t))
            PyErr_Format(PyExc_TypeError, "numpy.%s is not a type object", name);
        ok = t && PyType_Check(t);
        Py_XDECREF(t);
        if (!ok) break;
    }
    Py_DECREF(numpy);
    return ok;
}

bool initialise(PyObject *module)
{
    if (!take_numpy_types()) return false;
    PyObject *numpy = PyImport_ImportModule("numpy");
    if (!numpy) return false;
    bool ok = bind(module, "np", numpy, nullptr);
    Py_DECREF(numpy);
    if (!ok) return false;
    PyObject *math = PyImport_ImportModule("math");
    if (!math) return false;
    ok = bind(module, "math", math, nullptr);
    Py_DECREF(math);
    if (!ok) return false;
    PyObject *np = PyObject_GetAttrString(module, "np");
    if (!np) return false;
    ok = bind(module, "DTYPE_INT", np, "int32") && bind(module, "DTYPE_FLOAT", np, "float32");
    Py_DECREF(np);
    return ok;
}

}  // namespace

PyMODINIT_FUNC PyInit_goalfun(void)
{
    PyObject *module = PyModule_Create(&module_def);
    if (module && initialise(module)) return module;
    Py_XDECREF(module);
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init goalfun");
    return nullptr;
}
