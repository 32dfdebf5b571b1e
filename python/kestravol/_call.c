/*
 * The Python package's compiled entry for the common call: one series, a
 * C-contiguous float64 NumPy array, into two new arrays or the caller's
 * own (out=). It makes the one ArrSmtNormR call the binding would make
 * through ctypes, without ctypes' per-argument conversions and without the
 * binding's general path of reshaping and checks, so that a call on a
 * short series costs little more than the library's own run.
 *
 * It links nothing but Python: bind() hands in the address of ArrSmtNormR
 * (from the library the binding loaded), numpy.empty and the Result type.
 * Whatever it does not take (another type, dtype, shape or layout, out
 * arrays overlapping the values or each other, a series long enough that
 * the binding runs it on its pool so that Ctrl-C is seen at once) it
 * hands back untouched, and the general path takes the call.
 *
 * Built as a CPython extension module beside the library where Python's
 * headers are found; the binding works without it.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "kestravol_r.h"

#if PY_VERSION_HEX < 0x030A0000
static PyObject* kv_new_ref(PyObject* obj) {
  Py_INCREF(obj);
  return obj;
}
#define Py_NewRef kv_new_ref
#endif
#if PY_VERSION_HEX < 0x03090000
#define PyObject_CallOneArg(fn, arg) PyObject_CallFunctionObjArgs((fn), (arg), NULL)
#endif

typedef int32_t(KESTRAVOL_CALL* KestravolRun)(double, int32_t, const double*, int32_t, int32_t,
                                              double*, double*, double*, double*, KestravolProgress,
                                              void*);

static KestravolRun run_fn;
static PyObject* empty_fn;     /* numpy.empty */
static PyTypeObject* result_t; /* kestravol.Result, a tuple of four */
/* The longest series run here: longer ones go to the binding's pool (see
 * the binding's inline limit for runs without passes). */
static Py_ssize_t inline_count;
/* From this many values on, the call runs with the interpreter lock
 * released, so that other threads go on meanwhile; shorter calls cost less
 * than releasing and taking it again. */
#define KV_RELEASE_COUNT 256

/* bind(address, empty, Result, inline_count) */
static PyObject* kv_bind(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  (void)self;
  if (nargs != 4) {
    PyErr_SetString(PyExc_TypeError, "bind(address, empty, Result, inline_count)");
    return NULL;
  }
  void* address = PyLong_AsVoidPtr(args[0]);
  if (address == NULL) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "null function address");
    return NULL;
  }
  if (!PyType_Check(args[2]) || !PyType_IsSubtype((PyTypeObject*)args[2], &PyTuple_Type)) {
    PyErr_SetString(PyExc_TypeError, "Result must be a tuple type");
    return NULL;
  }
  Py_ssize_t limit = PyLong_AsSsize_t(args[3]);
  if (limit == -1 && PyErr_Occurred()) return NULL;
  run_fn = (KestravolRun)(uintptr_t)address;
  Py_XSETREF(empty_fn, Py_NewRef(args[1]));
  Py_XSETREF(result_t, (PyTypeObject*)Py_NewRef(args[2]));
  inline_count = limit;
  Py_RETURN_NONE;
}

/* A 1-D float64 array of n values with unit stride, viewed through the
 * buffer protocol (writable when asked); 0 with the view held, -1 when the
 * object is not one (no view held, no error set). */
static int kv_series(PyObject* obj, Py_buffer* view, int writable, Py_ssize_t n) {
  const int flags = PyBUF_STRIDES | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
  if (PyObject_GetBuffer(obj, view, flags) != 0) {
    PyErr_Clear();
    return -1;
  }
  if (view->ndim != 1 || view->itemsize != 8 || view->format == NULL ||
      strcmp(view->format, "d") != 0 || (n >= 0 && view->shape[0] != n) ||
      (view->shape[0] > 1 && view->strides[0] != 8)) {
    PyBuffer_Release(view);
    return -1;
  }
  return 0;
}

static int kv_overlap(const Py_buffer* a, const Py_buffer* b) {
  const char* p = (const char*)a->buf;
  const char* q = (const char*)b->buf;
  return p < q + b->len && q < p + a->len;
}

/*
 * one(values, out, tol, smooth_mode, mean_mode): values a NumPy array (the
 * caller checked its type), out None or a tuple (smoothed, standardized).
 * Returns a Result (the run complete, mean and deviation finite); a plain
 * tuple of the same four (complete, but the mean or the deviation is NaN or
 * infinite: the binding then looks for the NaN or infinity to warn of); the
 * library's status as an int when it did not return KESTRAVOL_OK (the
 * outputs then hold its NaN); or None when the call is not one taken here,
 * with nothing read or written.
 */
static PyObject* kv_one(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  (void)self;
  if (nargs != 5 || run_fn == NULL) Py_RETURN_NONE;
  const double tol = PyFloat_AsDouble(args[2]);
  const long smooth = PyLong_AsLong(args[3]);
  const long mean = PyLong_AsLong(args[4]);
  if (PyErr_Occurred()) return NULL;
  PyObject* out = args[1];
  if (out != Py_None && (!PyTuple_CheckExact(out) || PyTuple_GET_SIZE(out) != 2)) Py_RETURN_NONE;

  Py_buffer x, s, z;
  if (kv_series(args[0], &x, 0, -1) != 0) Py_RETURN_NONE;
  const Py_ssize_t n = x.shape[0];
  PyObject* arrays[2] = {NULL, NULL};
  if (n < 1 || n > inline_count) goto not_here;
  if (out == Py_None) {
    PyObject* count = PyLong_FromSsize_t(n);
    if (count == NULL) goto failed;
    arrays[0] = PyObject_CallOneArg(empty_fn, count);
    arrays[1] = arrays[0] == NULL ? NULL : PyObject_CallOneArg(empty_fn, count);
    Py_DECREF(count);
    if (arrays[1] == NULL) goto failed;
  } else {
    /* The caller's arrays: NumPy arrays of the values' own type. */
    arrays[0] = PyTuple_GET_ITEM(out, 0);
    arrays[1] = PyTuple_GET_ITEM(out, 1);
    if (Py_TYPE(arrays[0]) != Py_TYPE(args[0]) || Py_TYPE(arrays[1]) != Py_TYPE(args[0])) {
      arrays[0] = arrays[1] = NULL;
      goto not_here;
    }
    Py_INCREF(arrays[0]);
    Py_INCREF(arrays[1]);
  }
  if (kv_series(arrays[0], &s, 1, n) != 0) goto not_here;
  if (kv_series(arrays[1], &z, 1, n) != 0) {
    PyBuffer_Release(&s);
    goto not_here;
  }
  if (kv_overlap(&s, &x) || kv_overlap(&z, &x) || kv_overlap(&s, &z)) {
    PyBuffer_Release(&s);
    PyBuffer_Release(&z);
    goto not_here;
  }

  double m = 0.0, d = 0.0;
  int32_t status;
  if (n >= KV_RELEASE_COUNT) {
    Py_BEGIN_ALLOW_THREADS status =
        run_fn(tol, (int32_t)n, (const double*)x.buf, (int32_t)smooth, (int32_t)mean,
               (double*)s.buf, (double*)z.buf, &m, &d, NULL, NULL);
    Py_END_ALLOW_THREADS
  } else {
    status = run_fn(tol, (int32_t)n, (const double*)x.buf, (int32_t)smooth, (int32_t)mean,
                    (double*)s.buf, (double*)z.buf, &m, &d, NULL, NULL);
  }
  PyBuffer_Release(&s);
  PyBuffer_Release(&z);
  PyBuffer_Release(&x);
  if (status != KESTRAVOL_OK) {
    Py_DECREF(arrays[0]);
    Py_DECREF(arrays[1]);
    return PyLong_FromLong(status);
  }
  PyObject* mean_obj = PyFloat_FromDouble(m);
  PyObject* dev_obj = PyFloat_FromDouble(d);
  PyObject* result = NULL;
  if (mean_obj != NULL && dev_obj != NULL) {
    /* A Result is made as tuple.__new__(Result, ...) makes it. */
    result = isfinite(m) && isfinite(d) ? result_t->tp_alloc(result_t, 4) : PyTuple_New(4);
  }
  if (result == NULL) {
    Py_XDECREF(mean_obj);
    Py_XDECREF(dev_obj);
    Py_DECREF(arrays[0]);
    Py_DECREF(arrays[1]);
    return NULL;
  }
  PyTuple_SET_ITEM(result, 0, arrays[0]);
  PyTuple_SET_ITEM(result, 1, arrays[1]);
  PyTuple_SET_ITEM(result, 2, mean_obj);
  PyTuple_SET_ITEM(result, 3, dev_obj);
  return result;

not_here:
  Py_XDECREF(arrays[0]);
  Py_XDECREF(arrays[1]);
  PyBuffer_Release(&x);
  Py_RETURN_NONE;
failed:
  Py_XDECREF(arrays[0]);
  Py_XDECREF(arrays[1]);
  PyBuffer_Release(&x);
  return NULL;
}

static PyMethodDef kv_methods[] = {
    {"bind", (PyCFunction)(void (*)(void))kv_bind, METH_FASTCALL,
     "bind(address, empty, Result, inline_count): the library's ArrSmtNormR and what results "
     "are made of"},
    {"one", (PyCFunction)(void (*)(void))kv_one, METH_FASTCALL,
     "one(values, out, tol, smooth_mode, mean_mode): one series, or None when not taken here"},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef kv_module = {PyModuleDef_HEAD_INIT,
                                       "_call",
                                       "The binding's compiled entry for one series.",
                                       -1,
                                       kv_methods,
                                       NULL,
                                       NULL,
                                       NULL,
                                       NULL};

PyMODINIT_FUNC PyInit__call(void) {
  return PyModule_Create(&kv_module);
}
