python3 -m venv --system-site-packages venv       # sees Debian's numpy, pandas, pybind11
venv/bin/pip install --no-build-isolation --no-index mathparser-*.tar.gz
venv/bin/python -c 'import mathparser; print(mathparser.__version__)'
