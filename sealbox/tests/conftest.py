import pathlib

import pytest

FIXTURES = pathlib.Path(__file__).resolve().parents[2] / "tests" / "fixtures"


def numpy_or_skip():
    # Interpreters that borrow Debian's packages may find a numpy built for
    # another Python, which fails in ways other than ImportError.
    try:
        import numpy
    except Exception as e:  # noqa: BLE001
        pytest.skip(f"numpy not importable here: {e!r}")
    return numpy


@pytest.fixture
def numpy():
    return numpy_or_skip()
