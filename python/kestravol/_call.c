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
 * It also makes the binding's new output arrays of 64 KiB and more (up to
 * what the cache may hold; larger ones from numpy.empty), from storage it
 * keeps for reuse: when such an array is freed its storage goes
 * to a small cache (at most cache_limit bytes, set_cache_limit() sets it)
 * rather than back to the system, and the next array of that size takes it
 * again, already in memory. A loop over many series that drops each result
 * before the next then writes into storage it touched before, and pays no
 * page faults (about 2.35 us each here, one per 4 KiB written, or the
 * clearing of a huge page) for its new arrays. The arrays are NumPy arrays
 * over a Block, which holds the storage and gives it back when the last
 * array over it goes.
 *
 * Built as a CPython extension module beside the library where Python's
 * headers are found; the binding works without it.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "kestravol_r.h"

/* Where NumPy's headers were found at build time (KV_NUMPY), arrays are read
 * and made through NumPy's C interface, a few nanoseconds each; otherwise
 * through the buffer protocol and numpy.empty, a few hundred. A module
 * built against NumPy's headers refuses to load under a NumPy whose
 * interface it does not match, and the binding then goes without it. */
#if defined(KV_NUMPY)
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#endif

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
static PyObject* frombuffer;   /* numpy.frombuffer */
static PyObject* ndarray_t;    /* numpy.ndarray */
static PyObject* smooth_modes; /* {name: smoothing mode} of the modes taken here */
static PyObject* mean_modes;   /* {name: weights} */
static PyTypeObject* result_t; /* kestravol.Result, a tuple of four */
/* The longest series run here: longer ones go to the binding's pool (see
 * the binding's inline limit for runs without passes). */
static Py_ssize_t inline_count;
/* From this many values on, the call runs with the interpreter lock
 * released, so that other threads go on meanwhile; shorter calls cost less
 * than releasing and taking it again. */
#define KV_RELEASE_COUNT 256

/* The storage cache. Every call of the functions below runs with the
 * interpreter lock held (a Block is made and freed under it), which is what
 * keeps the cache consistent. */
#define KV_CACHE_MIN ((Py_ssize_t)64 * 1024) /* smaller arrays: numpy.empty */
#define KV_CACHE_SLOTS 8
#define KV_ALIGN 64
static struct {
  void* data;
  Py_ssize_t size;
} cache[KV_CACHE_SLOTS];
static int cached; /* the slots in use, the oldest first */
static Py_ssize_t cache_bytes;
static Py_ssize_t cache_limit = (Py_ssize_t)64 * 1024 * 1024;

static void kv_cache_drop_oldest(void) {
  free(cache[0].data);
  cache_bytes -= cache[0].size;
  memmove(&cache[0], &cache[1], sizeof cache[0] * (size_t)(cached - 1));
  --cached;
}

/* Storage of `size` bytes, from the cache when it holds a block of that
 * size, or NULL. */
static void* kv_take(Py_ssize_t size) {
  for (int k = cached - 1; k >= 0; --k) {
    if (cache[k].size == size) {
      void* data = cache[k].data;
      cache_bytes -= size;
      memmove(&cache[k], &cache[k + 1], sizeof cache[0] * (size_t)(cached - 1 - k));
      --cached;
      return data;
    }
  }
  void* data = NULL;
  if (posix_memalign(&data, KV_ALIGN, (size_t)size) != 0) return NULL;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  /* As NumPy advises its own from 4 MiB on: huge pages where the system
   * gives them on advice, one fault for each 2 MiB instead of 512. */
  if (size >= ((Py_ssize_t)4 << 20)) {
    const uintptr_t page = 4096;
    const uintptr_t start = ((uintptr_t)data + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)data + (uintptr_t)size) & ~(page - 1);
    if (end > start) (void)madvise((void*)start, end - start, MADV_HUGEPAGE);
  }
#endif
  return data;
}

/* Storage given back: kept, the oldest blocks freed to make room, or freed
 * when it is larger than the cache may hold. */
static void kv_give_back(void* data, Py_ssize_t size) {
  if (size > cache_limit) {
    free(data);
    return;
  }
  while (cached > 0 && (cached == KV_CACHE_SLOTS || cache_bytes + size > cache_limit)) {
    kv_cache_drop_oldest();
  }
  cache[cached].data = data;
  cache[cached].size = size;
  ++cached;
  cache_bytes += size;
}

typedef struct {
  PyObject_HEAD void* data;
  Py_ssize_t size;
} Block;

static int kv_block_getbuffer(PyObject* obj, Py_buffer* view, int flags) {
  Block* block = (Block*)obj;
  return PyBuffer_FillInfo(view, obj, block->data, block->size, 0, flags);
}

static void kv_block_dealloc(PyObject* obj) {
  Block* block = (Block*)obj;
  if (block->data != NULL) kv_give_back(block->data, block->size);
  Py_TYPE(obj)->tp_free(obj);
}

static PyBufferProcs kv_block_buffer = {kv_block_getbuffer, NULL};

static PyTypeObject kv_block_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "kestravol._call.Block",
    .tp_basicsize = sizeof(Block),
    .tp_dealloc = kv_block_dealloc,
    .tp_as_buffer = &kv_block_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Storage of the binding's output arrays, given back to its cache when freed.",
};

/* A new float64 array of n values: over a Block from the cache from
 * KV_CACHE_MIN bytes on, up to what the cache may hold; from numpy.empty
 * otherwise. */
static PyObject* kv_new_array(Py_ssize_t n) {
  if (n > PY_SSIZE_T_MAX / 8 || n * 8 < KV_CACHE_MIN || n * 8 > cache_limit) {
#if defined(KV_NUMPY)
    npy_intp dims = (npy_intp)n;
    return PyArray_SimpleNew(1, &dims, NPY_DOUBLE);
#else
    PyObject* count = PyLong_FromSsize_t(n);
    if (count == NULL) return NULL;
    PyObject* array = PyObject_CallOneArg(empty_fn, count);
    Py_DECREF(count);
    return array;
#endif
  }
  Block* block = PyObject_New(Block, &kv_block_type);
  if (block == NULL) return NULL;
  block->size = n * 8;
  block->data = kv_take(block->size);
  if (block->data == NULL) {
    Py_DECREF(block);
    return PyErr_NoMemory();
  }
  PyObject* array = PyObject_CallOneArg(frombuffer, (PyObject*)block);
  Py_DECREF(block);
  return array;
}

/* empty(n): a new float64 array of n values, as the binding's results are made. */
static PyObject* kv_empty(PyObject* self, PyObject* arg) {
  (void)self;
  Py_ssize_t n = PyLong_AsSsize_t(arg);
  if (n == -1 && PyErr_Occurred()) return NULL;
  if (n < 0) {
    PyErr_SetString(PyExc_ValueError, "negative count");
    return NULL;
  }
  return kv_new_array(n);
}

/* set_cache_limit(bytes): the most storage the cache keeps (0: none, and
 * every array from numpy.empty); returns the limit before. */
static PyObject* kv_set_cache_limit(PyObject* self, PyObject* arg) {
  (void)self;
  Py_ssize_t limit = PyLong_AsSsize_t(arg);
  if (limit == -1 && PyErr_Occurred()) return NULL;
  if (limit < 0) {
    PyErr_SetString(PyExc_ValueError, "the cache's limit must be 0 or more bytes");
    return NULL;
  }
  const Py_ssize_t before = cache_limit;
  cache_limit = limit;
  while (cached > 0 && cache_bytes > cache_limit) kv_cache_drop_oldest();
  return PyLong_FromSsize_t(before);
}

/* bind(address, empty, frombuffer, Result, inline_count, ndarray, smooth_modes,
 *      mean_modes) */
static PyObject* kv_bind(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  (void)self;
  if (nargs != 8 || !PyDict_CheckExact(args[6]) || !PyDict_CheckExact(args[7])) {
    PyErr_SetString(PyExc_TypeError,
                    "bind(address, empty, frombuffer, Result, inline_count, "
                    "ndarray, smooth_modes, mean_modes)");
    return NULL;
  }
  void* address = PyLong_AsVoidPtr(args[0]);
  if (address == NULL) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "null function address");
    return NULL;
  }
  if (!PyType_Check(args[3]) || !PyType_IsSubtype((PyTypeObject*)args[3], &PyTuple_Type)) {
    PyErr_SetString(PyExc_TypeError, "Result must be a tuple type");
    return NULL;
  }
  Py_ssize_t limit = PyLong_AsSsize_t(args[4]);
  if (limit == -1 && PyErr_Occurred()) return NULL;
  run_fn = (KestravolRun)(uintptr_t)address;
  Py_XSETREF(empty_fn, Py_NewRef(args[1]));
  Py_XSETREF(frombuffer, Py_NewRef(args[2]));
  Py_XSETREF(result_t, (PyTypeObject*)Py_NewRef(args[3]));
  Py_XSETREF(ndarray_t, Py_NewRef(args[5]));
  Py_XSETREF(smooth_modes, Py_NewRef(args[6]));
  Py_XSETREF(mean_modes, Py_NewRef(args[7]));
  inline_count = limit;
  Py_RETURN_NONE;
}

/* One series' storage: its first value and its count, and the buffer
 * view that holds it where it was read through the buffer protocol. */
typedef struct {
  char* data;
  Py_ssize_t n;
#if !defined(KV_NUMPY)
  Py_buffer view;
#endif
} Series;

/* A 1-D float64 array of n values (any count when n < 0) with unit stride,
 * in the machine's byte order, writable when asked: 0 with *series set
 * (and held), -1 when the object is not one (nothing held, no error set). */
static int kv_series(PyObject* obj, Series* series, int writable, Py_ssize_t n) {
#if defined(KV_NUMPY)
  if (!PyArray_Check(obj)) return -1;
  PyArrayObject* array = (PyArrayObject*)obj;
  if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_DOUBLE ||
      !PyArray_ISNOTSWAPPED(array) || (writable && !PyArray_ISWRITEABLE(array))) {
    return -1;
  }
  const Py_ssize_t count = PyArray_DIM(array, 0);
  if ((n >= 0 && count != n) || (count > 1 && PyArray_STRIDE(array, 0) != 8)) return -1;
  series->data = PyArray_BYTES(array);
  series->n = count;
  return 0;
#else
  Py_buffer* view = &series->view;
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
  series->data = (char*)view->buf;
  series->n = view->shape[0];
  return 0;
#endif
}

static void kv_release(Series* series) {
#if defined(KV_NUMPY)
  (void)series;
#else
  PyBuffer_Release(&series->view);
#endif
}

static int kv_overlap(const Series* a, const Series* b) {
  return a->data < b->data + 8 * b->n && b->data < a->data + 8 * a->n;
}

/*
 * one(values, out, tol, smooth, mean, axis, nan_policy, workers): run()'s
 * arguments; out None or a tuple (smoothed, standardized).
 * Returns a Result (the run complete, mean and deviation finite); a plain
 * tuple of the same four (complete, but the mean or the deviation is NaN or
 * infinite: the binding then looks for the NaN or infinity to warn of); the
 * library's status as an int when it did not return KESTRAVOL_OK (the
 * outputs then hold its NaN); or None when the call is not one taken here,
 * with nothing read or written.
 */
/* A mode's number from its name in `names`, or -2 (no error set) when it
 * is not a name there. */
static long kv_mode(PyObject* names, PyObject* name) {
  if (!PyUnicode_CheckExact(name)) return -2;
  PyObject* mode = PyDict_GetItemWithError(names, name); /* borrowed */
  if (mode == NULL) {
    PyErr_Clear();
    return -2;
  }
  return PyLong_AsLong(mode);
}

/* None, or an int (not a bool) from low to high. */
static int kv_none_or_int(PyObject* obj, long low, long high) {
  if (obj == Py_None) return 1;
  if (!PyLong_CheckExact(obj)) return 0;
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(obj, &overflow);
  return overflow == 0 && value >= low && value <= high;
}

static PyObject* kv_one(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  (void)self;
  /* The arguments as run() takes them: only the plain forms of the
   * common call are taken here, and run() checks every other. */
  if (nargs != 8 || run_fn == NULL || (PyObject*)Py_TYPE(args[0]) != ndarray_t ||
      !PyFloat_CheckExact(args[2]) || !(PyFloat_AS_DOUBLE(args[2]) > 0.0) ||
      !kv_none_or_int(args[5], -1, 0) || !kv_none_or_int(args[7], 1, LONG_MAX) ||
      !PyUnicode_CheckExact(args[6]) ||
      PyUnicode_CompareWithASCIIString(args[6], "propagate") != 0) {
    Py_RETURN_NONE;
  }
  const double tol = PyFloat_AS_DOUBLE(args[2]);
  const long smooth = kv_mode(smooth_modes, args[3]);
  const long mean = kv_mode(mean_modes, args[4]);
  if (smooth == -2 || mean == -2) Py_RETURN_NONE;
  PyObject* out = args[1];
  if (out != Py_None && (!PyTuple_CheckExact(out) || PyTuple_GET_SIZE(out) != 2)) Py_RETURN_NONE;

  Series x, s, z;
  if (kv_series(args[0], &x, 0, -1) != 0) Py_RETURN_NONE;
  const Py_ssize_t n = x.n;
  PyObject* arrays[2] = {NULL, NULL};
  if (n < 1 || n > inline_count) goto not_here;
  if (out == Py_None) {
    arrays[0] = kv_new_array(n);
    arrays[1] = arrays[0] == NULL ? NULL : kv_new_array(n);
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
    kv_release(&s);
    goto not_here;
  }
  if (kv_overlap(&s, &x) || kv_overlap(&z, &x) || kv_overlap(&s, &z)) {
    kv_release(&s);
    kv_release(&z);
    goto not_here;
  }

  double m = 0.0, d = 0.0;
  int32_t status;
  if (n >= KV_RELEASE_COUNT) {
    Py_BEGIN_ALLOW_THREADS status =
        run_fn(tol, (int32_t)n, (const double*)x.data, (int32_t)smooth, (int32_t)mean,
               (double*)s.data, (double*)z.data, &m, &d, NULL, NULL);
    Py_END_ALLOW_THREADS
  } else {
    status = run_fn(tol, (int32_t)n, (const double*)x.data, (int32_t)smooth, (int32_t)mean,
                    (double*)s.data, (double*)z.data, &m, &d, NULL, NULL);
  }
  kv_release(&s);
  kv_release(&z);
  kv_release(&x);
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
  kv_release(&x);
  Py_RETURN_NONE;
failed:
  Py_XDECREF(arrays[0]);
  Py_XDECREF(arrays[1]);
  kv_release(&x);
  return NULL;
}

static PyMethodDef kv_methods[] = {
    {"bind", (PyCFunction)(void (*)(void))kv_bind, METH_FASTCALL,
     "bind(address, empty, frombuffer, Result, inline_count, ndarray, smooth_modes, "
     "mean_modes): the library's ArrSmtNormR, what results are made of, the modes' names"},
    {"empty", kv_empty, METH_O, "empty(n): a new float64 array of n values"},
    {"set_cache_limit", kv_set_cache_limit, METH_O,
     "set_cache_limit(bytes): the most storage kept for new arrays; returns the limit before"},
    {"one", (PyCFunction)(void (*)(void))kv_one, METH_FASTCALL,
     "one(values, out, tol, smooth, mean, axis, nan_policy, workers): one series, or None "
     "when not taken here"},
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
#if defined(KV_NUMPY)
  if (_import_array() < 0) return NULL; /* ImportError set: the binding goes without it */
#endif
  if (PyType_Ready(&kv_block_type) < 0) return NULL;
  return PyModule_Create(&kv_module);
}
