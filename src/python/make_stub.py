#!/usr/bin/env python3
"""Writes the stub sliptf/_core.pyi: its template with the core's docstrings.

Usage: make_stub.py TEMPLATE OUTPUT, with the built package sliptf on the
path. The template gives the signatures and the result types; every
function, class and named tuple's field in it is written without a
docstring, and gets the compiled core's own (each function's without the signature line
that pybind11 puts first), so that each docstring is written once, in the
binding. A name of the template that the core lacks, or a docstring in the
template where the core's belongs, stops the build.
"""
import ast
import importlib
import inspect
import os
import sys


def quoted(doc, indent):
    """A docstring as the stub writes it, its lines indented."""
    text = inspect.cleandoc(doc)
    if '"""' in text or "\\" in text:
        sys.exit(f"make_stub: a docstring holds a quote or a backslash: {text[:40]!r}")
    lines = text.split("\n")
    body = "\n".join([lines[0]] + [indent + line if line else "" for line in lines[1:]])
    return f'{indent}"""{body}"""'


def function_doc(function):
    """The docstring of a compiled function, without pybind11's signature."""
    first, _, rest = function.__doc__.partition("\n")
    if not first.startswith(function.__name__ + "("):
        sys.exit(f"make_stub: {function.__name__}'s docstring does not begin with its signature")
    return rest


def main(template, output):
    # The built package, not the sources' sliptf/ beside this script, which
    # Python puts first on the path.
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != here]
    core = importlib.import_module("sliptf._core")
    text = open(template).read()
    lines = text.split("\n")
    # (line index, column) -> text put there; the line's rest is dropped when
    # the column is given (a body "..." replaced), else the text is a line
    # inserted after that line.
    replace, insert = {}, {}
    for node in ast.parse(text).body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            if ast.get_docstring(node) is not None:
                sys.exit(f"make_stub: {node.name} has a docstring in the template; the core's belongs there")
            if not hasattr(core, node.name):
                sys.exit(f"make_stub: the core has no {node.name}")
        if isinstance(node, ast.FunctionDef):
            body = node.body[0]
            if len(node.body) != 1 or not (isinstance(body, ast.Expr) and body.value.value is Ellipsis):
                sys.exit(f"make_stub: {node.name}'s body in the template is not '...'")
            doc = function_doc(getattr(core, node.name))
            replace[body.lineno - 1] = (body.col_offset, "\n" + quoted(doc, " " * 4))
        elif isinstance(node, ast.ClassDef):
            runtime = getattr(core, node.name)
            insert.setdefault(node.lineno - 1, []).append(quoted(runtime.__doc__, " " * 4) + "\n")
            for field in node.body:
                if isinstance(field, ast.Expr):
                    sys.exit(f"make_stub: {node.name} has a docstring in the template")
                # A named tuple's fields carry their own docstrings; a
                # dataclass's fields are described in its class docstring.
                if isinstance(field, ast.AnnAssign) and hasattr(runtime, "_fields"):
                    doc = getattr(runtime, field.target.id).__doc__
                    insert.setdefault(field.end_lineno - 1, []).append(quoted(doc, " " * 4))
    out = ["# The stub of sliptf._core, written by the build (src/python/make_stub.py) from",
           "# _core.pyi.in and the core's own docstrings: edit those, not this file."]
    for i, line in enumerate(lines):
        if i in replace:
            column, text = replace[i]
            line = line[:column].rstrip() + text
        out.append(line)
        out.extend(insert.get(i, []))
    with open(output, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_stub.py TEMPLATE OUTPUT")
    main(*sys.argv[1:])
