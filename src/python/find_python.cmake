# sliptf_find_python(QUIET|REQUIRED): the interpreter the Python module is
# built for, its headers and pybind11. The interpreter is Debian's
# /usr/bin/python3, the one that has Debian's NumPy (python3-numpy), unless
# -DPython_EXECUTABLE=<interpreter> names another. pybind11_FOUND tells
# whether all were found.
macro(sliptf_find_python mode)
  if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Interpreter the Python module is built for")
  endif()
  set(pybind11_FOUND FALSE)
  find_package(Python 3 ${mode} COMPONENTS Interpreter Development.Module)
  if(Python_FOUND)
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 CONFIG ${mode})
  endif()
endmacro()
