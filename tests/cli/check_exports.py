"""Reads one range of events exported as CSV, NumPy and HDF5 the way their
users do (numpy.loadtxt, numpy.load, h5py) and checks that the three agree
and that the HDF5 file has the layout of public event datasets.

Usage: check_exports.py EVENTS.csv EVENTS.npy EVENTS.h5 RANGE_START_US RANGE_LENGTH_US \
           WIDTH HEIGHT SERIAL_NUMBER DATE
Exits with status 0 and prints a summary line when everything holds.
"""
import sys

import h5py
import numpy as np


# vantrel.EVENT_DTYPE: the library's Event2D, which the .npy files hold as is.
EVENT_DTYPE = np.dtype({"names": ["t", "x", "y", "p"], "formats": ["<i8", "<u2", "<u2", "u1"],
                        "offsets": [0, 8, 10, 12], "itemsize": 16})


def fail(message):
    print("check_exports: " + message)
    sys.exit(1)


def main(csv_path, npy_path, h5_path, range_start, range_length, attributes):
    csv = np.loadtxt(csv_path, delimiter=",", skiprows=1, dtype=np.int64, ndmin=2)
    with open(csv_path) as text:
        if text.readline() != "t,x,y,p\n":
            fail("the CSV header is not 't,x,y,p'")

    array = np.load(npy_path)
    if array.dtype != EVENT_DTYPE:
        fail("the NumPy type is %s, not %s" % (array.dtype, EVENT_DTYPE))
    # Saving what was loaded gives the file back: one layout both ways.
    with open(npy_path, "rb") as original:
        from io import BytesIO
        saved = BytesIO()
        np.save(saved, array)
        if saved.getvalue()[-array.nbytes:] != original.read()[-array.nbytes:]:
            fail("numpy.save of the loaded array writes other event bytes")
    for column, name in enumerate(("t", "x", "y", "p")):
        if not np.array_equal(array[name], csv[:, column]):
            fail("NumPy field %s differs from the CSV" % name)

    with h5py.File(h5_path, "r") as f:
        events = f["events"]
        t_offset = f["t_offset"][()]
        ms_to_idx = f["ms_to_idx"][:]
        t = events["t"][:]
        if t_offset != range_start:
            fail("t_offset is %d, not %d" % (t_offset, range_start))
        if t.dtype != np.uint32 or events["x"].dtype != np.uint16 or events["y"].dtype != np.uint16 \
                or events["p"].dtype != np.uint8 or ms_to_idx.dtype != np.uint64:
            fail("HDF5 types are t %s, x %s, y %s, p %s, ms_to_idx %s" % (
                t.dtype, events["x"].dtype, events["y"].dtype, events["p"].dtype, ms_to_idx.dtype))
        for name in ("t", "x", "y", "p"):
            if events[name].compression != "gzip" or events[name].chunks is None:
                fail("/events/%s is not chunked and compressed" % name)
        if not np.array_equal(t.astype(np.int64) + t_offset, csv[:, 0]):
            fail("HDF5 times differ from the CSV")
        for column, name in ((1, "x"), (2, "y"), (3, "p")):
            if not np.array_equal(events[name][:], csv[:, column]):
                fail("/events/%s differs from the CSV" % name)
        stored = {name: f.attrs[name] for name in f.attrs}
        if stored != attributes:
            fail("the root's attributes are %s, not %s" % (stored, attributes))
        for name in ("width", "height"):
            if f.attrs[name].dtype != np.uint32:
                fail("the %s attribute is %s" % (name, f.attrs[name].dtype))
        milliseconds = -(-range_length // 1000)
        if len(ms_to_idx) != milliseconds + 1:
            fail("ms_to_idx has %d entries, not %d" % (len(ms_to_idx), milliseconds + 1))
        expected = np.searchsorted(t, np.arange(milliseconds + 1) * 1000, side="left")
        if not np.array_equal(ms_to_idx, expected):
            fail("ms_to_idx is not the first event at or after each millisecond")

    print("exports agree: %d events, %d milliseconds" % (len(csv), len(ms_to_idx) - 1))


if __name__ == "__main__":
    if len(sys.argv) != 10:
        print(__doc__)
        sys.exit(2)
    expected_attributes = {"width": int(sys.argv[6]), "height": int(sys.argv[7]), "serial_number": sys.argv[8],
                           "source_format": "EVT 3.0 RAW", "date": sys.argv[9]}
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), expected_attributes)
