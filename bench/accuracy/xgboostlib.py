"""XGBoost through its C library (libxgboost0), with ctypes: Debian's
python3-xgboost needs SciPy, whose packages conflict with the Boost version
the project builds with, so the training calls the same library the differ
links, without NumPy."""

import ctypes
import ctypes.util
import math
from array import array

_lib = ctypes.CDLL(ctypes.util.find_library("xgboost") or "libxgboost.so.0")
_lib.XGBGetLastError.restype = ctypes.c_char_p


def _check(status):
    if status != 0:
        raise RuntimeError(_lib.XGBGetLastError().decode())


class Matrix:
    """A dense float matrix: rows of equal length, NaN for missing values."""

    def __init__(self, rows, columns, labels=None):
        values = array("f", (v for row in rows for v in row))
        count = len(values) // columns
        self.handle = ctypes.c_void_p()
        pointer = (ctypes.c_float * len(values)).from_buffer(values)
        _check(_lib.XGDMatrixCreateFromMat(pointer, ctypes.c_uint64(count),
                                           ctypes.c_uint64(columns), ctypes.c_float(math.nan),
                                           ctypes.byref(self.handle)))
        if labels is not None:
            floats = array("f", labels)
            _check(_lib.XGDMatrixSetFloatInfo(self.handle, b"label",
                                              (ctypes.c_float * len(floats)).from_buffer(floats),
                                              ctypes.c_uint64(len(floats))))

    def __del__(self):
        _lib.XGDMatrixFree(self.handle)


class Booster:
    def __init__(self, matrix, parameters):
        self.handle = ctypes.c_void_p()
        handles = (ctypes.c_void_p * 1)(matrix.handle)
        _check(_lib.XGBoosterCreate(handles, ctypes.c_uint64(1), ctypes.byref(self.handle)))
        for key, value in parameters.items():
            _check(_lib.XGBoosterSetParam(self.handle, key.encode(), str(value).encode()))
        self.matrix = matrix

    def train(self, rounds):
        for iteration in range(rounds):
            _check(_lib.XGBoosterUpdateOneIter(self.handle, iteration, self.matrix.handle))

    def predict(self, matrix):
        length = ctypes.c_uint64()
        result = ctypes.POINTER(ctypes.c_float)()
        _check(_lib.XGBoosterPredict(self.handle, matrix.handle, 0, 0, 0, ctypes.byref(length),
                                     ctypes.byref(result)))
        return [result[i] for i in range(length.value)]

    def save(self, path):
        _check(_lib.XGBoosterSaveModel(self.handle, path.encode()))

    def __del__(self):
        _lib.XGBoosterFree(self.handle)
