"""Turning what a caller hands run() into float64 series, and refusing what
has no float64 meaning (strings, masked or missing values)."""
import numbers
from typing import Any

import numpy as np

_NOT_REAL = "values must be real numbers"


def _is_pandas(obj: Any) -> bool:
    return type(obj).__module__.split(".", 1)[0] == "pandas"


def is_pandas_table(obj: Any) -> bool:
    """Whether `obj` is a pandas Series or DataFrame (whose results keep its
    index and columns)."""
    if not _is_pandas(obj):
        return False
    import pandas as pd

    return isinstance(obj, (pd.Series, pd.DataFrame))


def _check_objects(array: Any, where: str) -> None:
    """An object array: every element a real number (not a string, None or a
    missing-value marker). `where` names it in messages ("" or " in column
    'b'")."""
    for item in array.reshape(-1):
        if isinstance(item, (str, bytes)):
            raise TypeError("%s; found the string %r%s (convert the data to numbers first)"
                            % (_NOT_REAL, item, where))
        if item is None or _is_missing_marker(item):
            raise ValueError("values hold a missing value (%r)%s; the library has no notion of a "
                             "missing value: drop or fill them first (NaN and nan_policy='omit' "
                             "skip them)" % (item, where))
        if isinstance(item, bool) or not isinstance(item, numbers.Real):
            raise TypeError("%s; found %r of type %s%s"
                            % (_NOT_REAL, item, type(item).__name__, where))


def _is_missing_marker(item: Any) -> bool:
    # pandas.NA and pandas.NaT, without importing pandas.
    return type(item).__name__ in ("NAType", "NaTType")


def as_float64(values: Any) -> Any:
    """`values` as a float64 ndarray (a copy only where one is needed).

    Refuses masked arrays, strings, objects that are not real numbers,
    missing values of pandas' nullable types, complex numbers, dates and
    times, and iterators (which an array would hold as one object).
    """
    if isinstance(values, np.ma.MaskedArray):
        raise TypeError("masked arrays are not accepted: the library has no notion of a masked "
                        "value; pass values.filled(np.nan) or values.compressed()")
    if _is_pandas(values):
        return _pandas_float64(values)
    array = np.asarray(values)
    if array.ndim == 0 and array.dtype.kind == "O" and not isinstance(array.item(),
                                                                      numbers.Number):
        item = array.item()
        raise TypeError("values must be a sequence or an array of real numbers, not %s%s"
                        % (type(item).__name__,
                           " (an iterator is read once: pass list(values))"
                           if hasattr(item, "__next__") else ""))
    return _array_float64(array, "")


def _array_float64(array: Any, where: str) -> Any:
    kind = array.dtype.kind
    if kind in "fiub":
        return array.astype(np.float64, copy=False)
    if kind == "O":
        _check_objects(array, where)
        return array.astype(np.float64)
    if kind in "USa":
        raise TypeError("%s, not strings (dtype %s%s); convert them to numbers first"
                        % (_NOT_REAL, array.dtype, where))
    raise TypeError("%s, not dtype %s%s" % (_NOT_REAL, array.dtype, where))


def _pandas_float64(frame: Any) -> Any:
    """A pandas Series or DataFrame as float64, column by column."""
    import pandas as pd

    if not isinstance(frame, (pd.Series, pd.DataFrame)):  # an Index or an array
        frame = pd.Series(frame)
    columns = [frame] if isinstance(frame, pd.Series) else [frame.iloc[:, k]
                                                          for k in range(frame.shape[1])]
    for column in columns:
        if column is frame:
            where = "" if frame.name is None else " in series %r" % (frame.name,)
        else:
            where = " in column %r" % (column.name,)
        if pd.api.types.is_extension_array_dtype(column.dtype):
            if column.isna().any():
                raise ValueError("values hold missing values (pd.NA)%s (dtype %s); the library "
                                 "has no notion of a missing value: drop or fill them first"
                                 % (where, column.dtype))
            if not (pd.api.types.is_numeric_dtype(column.dtype)
                    or pd.api.types.is_bool_dtype(column.dtype)):
                raise TypeError("%s, not dtype %s%s" % (_NOT_REAL, column.dtype, where))
        elif column.dtype.kind not in "fiub":
            _array_float64(column.to_numpy(), where)  # raises, naming what it found
    return frame.to_numpy(dtype=np.float64)
