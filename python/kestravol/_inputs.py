"""Turning what a caller hands run() into float64 series, and refusing what
has no float64 meaning (strings, masked values, None); pd.NA is a hole,
as NaN is."""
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


def _check_objects(array: Any, where: str) -> bool:
    """An object array: every element a real number or pd.NA (not a string,
    None or another missing-value marker). Returns whether it holds pd.NA.
    `where` names it in messages ("" or " in column 'b'")."""
    holes = False
    for item in array.reshape(-1):
        if isinstance(item, (str, bytes)):
            raise TypeError("%s; found the string %r%s (convert the data to numbers first)"
                            % (_NOT_REAL, item, where))
        if _is_na(item):
            holes = True
            continue
        if item is None or type(item).__name__ == "NaTType":
            raise ValueError("values hold a missing value (%r)%s; the library has no notion of "
                             "that missing value: drop or fill them first (NaN and pd.NA are "
                             "holes, which nan_policy='omit' skips)" % (item, where))
        if isinstance(item, bool) or not isinstance(item, numbers.Real):
            raise TypeError("%s; found %r of type %s%s"
                            % (_NOT_REAL, item, type(item).__name__, where))
    return holes


def _is_na(item: Any) -> bool:
    # pandas.NA, without importing pandas: a hole, as NaN is.
    return type(item).__name__ == "NAType"


def as_float64(values: Any) -> Any:
    """`values` as a float64 ndarray (a copy only where one is needed).

    Reads pd.NA (in an object array or a nullable pandas column) as NaN.
    Refuses masked arrays, strings, objects that are not real numbers, None
    and NaT, complex numbers, dates and times, and iterators (which an array
    would hold as one object).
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
        if not _check_objects(array, where):
            return array.astype(np.float64)
        flat = [np.nan if _is_na(item) else item for item in array.reshape(-1)]
        return np.array(flat, dtype=np.float64).reshape(array.shape)
    if kind in "USa":
        raise TypeError("%s, not strings (dtype %s%s); convert them to numbers first"
                        % (_NOT_REAL, array.dtype, where))
    raise TypeError("%s, not dtype %s%s" % (_NOT_REAL, array.dtype, where))


def _pandas_float64(frame: Any) -> Any:
    """A pandas Series or DataFrame as float64, column by column; pd.NA in
    a nullable column (Float64, Int64, boolean and the like, as
    convert_dtypes() makes them) or in a column of objects is a hole: NaN."""
    import pandas as pd

    if not isinstance(frame, (pd.Series, pd.DataFrame)):  # an Index or an array
        frame = pd.Series(frame)
    columns = [frame] if isinstance(frame, pd.Series) else [frame.iloc[:, k]
                                                          for k in range(frame.shape[1])]
    converted = []
    for column in columns:
        if column is frame:
            where = "" if frame.name is None else " in series %r" % (frame.name,)
        else:
            where = " in column %r" % (column.name,)
        if pd.api.types.is_extension_array_dtype(column.dtype):
            if not (pd.api.types.is_numeric_dtype(column.dtype)
                    or pd.api.types.is_bool_dtype(column.dtype)):
                raise TypeError("%s, not dtype %s%s" % (_NOT_REAL, column.dtype, where))
            converted.append(column.to_numpy(dtype=np.float64, na_value=np.nan))
        elif column.dtype.kind not in "fiub":
            converted.append(_array_float64(column.to_numpy(), where))  # or raises
        else:
            converted.append(None)  # read with the rest
    if all(c is None for c in converted):
        return frame.to_numpy(dtype=np.float64)
    if isinstance(frame, pd.Series):
        return converted[0]
    # Column by column: DataFrame.to_numpy(na_value=) would also rewrite
    # every NaN of the other columns (their bits) and, on a frame of one
    # block, the frame's own array.
    out = np.empty(frame.shape, dtype=np.float64)
    for k, column in enumerate(columns):
        out[:, k] = column.to_numpy(dtype=np.float64) if converted[k] is None else converted[k]
    return out
