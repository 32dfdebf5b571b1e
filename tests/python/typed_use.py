"""A user's script calling every public function of the package, checked
with mypy --strict against the installed package (the typing a user sees)
and run there."""
import importlib
from typing import Any, Dict, List, Tuple

import numpy as np

import kestravol
from kestravol import MAX_COUNT, MEAN_MODES, NAN_POLICIES, SMOOTH_MODES, Result, run, run_dask


def summary(r: Result) -> Tuple[float, float]:
    return float(np.asarray(r.mean).sum()), float(np.asarray(r.deviation).sum())


def main() -> None:
    values: List[float] = [2.0, 8.0, 4.0, 10.0, 6.0]
    one = run(values, 1e-3, "single-stretched", "equal")
    assert one.smoothed[1] == 4.000000000000001
    batch = run(np.arange(12.0).reshape(3, 4), tol=0.5, smooth=1, mean="linear", axis=None,
                nan_policy="omit", workers=2)
    print(summary(batch), summary(run(np.ones((2, 3)), axis=1)))
    # Dask's own modules do not re-export their names as --strict wants.
    dask: Any = importlib.import_module("dask")
    da: Any = importlib.import_module("dask.array")
    lazy = kestravol.run_dask(da.ones((4, 6), chunks=2), smooth="none", axis=1, workers=1)
    computed = dask.compute(*lazy, scheduler="synchronous")
    print(len(computed), run_dask is kestravol.run_dask)
    modes: Dict[str, int] = SMOOTH_MODES
    weights: Dict[str, int] = MEAN_MODES
    policies: Tuple[str, ...] = NAN_POLICIES
    limit: int = MAX_COUNT
    path: str = kestravol.library_path()
    version: str = kestravol.__version__
    print(len(modes), len(weights), policies, limit, path, version)


if __name__ == "__main__":
    main()
