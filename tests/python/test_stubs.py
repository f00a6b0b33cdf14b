"""The type stubs describe the compiled module as it is."""

import ast
import inspect
from pathlib import Path

import vantrel
from vantrel import _vantrel


def stub_tree():
    return ast.parse((Path(_vantrel.__file__).parent / "_vantrel.pyi").read_text())


def test_every_public_name_of_the_module_has_a_stub():
    tree = stub_tree()
    stubbed = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    stubbed |= {t.id for node in tree.body if isinstance(node, ast.AnnAssign) for t in [node.target]}
    public = {name for name in dir(_vantrel) if not name.startswith("_")}
    assert public - stubbed == set()


def test_every_method_and_property_of_the_classes_has_a_stub():
    classes = {node.name: node for node in stub_tree().body if isinstance(node, ast.ClassDef)}
    for name, node in classes.items():
        compiled = getattr(_vantrel, name, None)
        if not inspect.isclass(compiled) or issubclass(compiled, Exception):
            continue
        members = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
        members |= {item.target.id for item in node.body if isinstance(item, ast.AnnAssign)}
        public = {m for m in vars(compiled) if not m.startswith("_") or m in ("__enter__", "__exit__", "__iter__", "__next__")}
        if name == "Camera":
            public.add("tools")  # added by the package
        assert public - members == set(), name


def test_the_package_exports_what_its_all_names():
    for name in vantrel.__all__:
        assert hasattr(vantrel, name), name
