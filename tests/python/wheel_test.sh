#!/usr/bin/env bash
# The package as a user installs it with the standard tooling: a wheel made by
# scripts/build-wheel.sh (reusing the build tree), installed with pip into a
# fresh virtual environment that sees the system's NumPy, imported from outside
# the source tree, reading a recording. In an environment without NumPy the
# import fails with one line that says what the module was built for and what
# is missing.
# Usage: wheel_test.sh SOURCE_DIR BUILD_DIR PYTHON RAW_FIXTURE_WRITER
set -euo pipefail
source_dir=$1
build=$2
python=$3
fixture_writer=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset PYTHONPATH LD_LIBRARY_PATH

wheel=$(PYTHON="$python" "$source_dir/scripts/build-wheel.sh" "$work/dist" "$build")
[ -f "$wheel" ] || fail "no wheel at '$wheel'"
contents=$("$python" -m zipfile -l "$wheel")
for member in vantrel/__init__.py vantrel/dask.py vantrel/_build_info.py vantrel/libvantrel_driver.so; do
    grep -q " *$member " <<<"$contents " || grep -q "^$member " <<<"$contents" || fail "the wheel lacks $member"
done
grep -Eq 'vantrel/_vantrel\.cpython-[0-9]+-[a-z0-9_-]+\.so' <<<"$contents" || fail "the wheel lacks the compiled module"

"$fixture_writer" "$work/scene.raw" moving-edge 0 200000 >/dev/null

"$python" -m venv --system-site-packages "$work/env"
"$work/env/bin/python" -m pip install -q --no-deps --no-index "$wheel"
cd "$work"
out=$("$work/env/bin/python" - "$work/scene.raw" <<'PY'
import sys
import vantrel

assert vantrel.__file__.startswith(sys.prefix), vantrel.__file__
with vantrel.RawReader(sys.argv[1]) as reader:
    total = 0
    for _ in range(1_000):
        if reader.end_reached:
            break
        total += len(reader.read(100_000))
    assert reader.end_reached and total == reader.event_count > 0, (total, reader.event_count)
print("read", total)
PY
) || fail "the installed wheel does not read a recording"
grep -q '^read [1-9]' <<<"$out" || fail "unexpected output: $out"

# Without NumPy: one line naming the build's Python and NumPy and what is missing.
"$python" -m venv "$work/bare"
"$work/bare/bin/python" -m pip install -q --no-deps --no-index "$wheel"
if message=$("$work/bare/bin/python" -c "import vantrel" 2>&1); then
    fail "vantrel imported without NumPy"
fi
last=$(tail -n 1 <<<"$message")
grep -Eq "^ImportError: vantrel was built for Python 3\.[0-9]+ with NumPy [0-9.]+; this is Python 3\.[0-9]+ \(.*\) without NumPy: .*numpy" \
    <<<"$last" || fail "the failed import says: $last"
echo "wheel installed, imported and read a recording: $out"
