"""Camera tools as mappings from parameter name to value."""

import difflib
import numbers
from collections.abc import Mapping, MutableMapping
from dataclasses import dataclass
from typing import Iterable, Optional, Tuple, Union

import numpy

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1

Value = Union[int, float, bool, str]


@dataclass(frozen=True)
class ParameterInfo:
    """What a tool says of one parameter: its kind ("INT", "FLOAT", "BOOL",
    "ENUM" or "STRING"), range (INT and FLOAT), choices (ENUM), default and unit."""

    name: str
    kind: str
    description: str
    unit: str
    minimum: Optional[Union[int, float]]
    maximum: Optional[Union[int, float]]
    default: Optional[Value]
    choices: Optional[Tuple[str, ...]]


def _is_bool(value):
    return isinstance(value, (bool, numpy.bool_))


class NameNotFound(KeyError):
    """A KeyError for a tool or parameter name that does not exist; its text
    lists the valid names and suggests the nearest one."""

    def __init__(self, message: str, key):
        super().__init__(message)
        self.key = key

    def __str__(self) -> str:
        # KeyError would show the message in quotes, as a key.
        return self.args[0]


def _nearest(key, names: Iterable[str], form=str.lower) -> Optional[str]:
    """The name closest to `key` by edit similarity (difflib), both compared in
    `form` (by default without case), if any is close."""
    if not isinstance(key, str):
        return None
    by_form = {}
    for name in names:
        by_form.setdefault(form(name), name)
    found = difflib.get_close_matches(form(key), list(by_form), n=1)
    return by_form[found[0]] if found else None


def _not_found(what: str, key, valid: Iterable[str], suggestions: Iterable[str], form=str.lower) -> NameNotFound:
    message = f"{what}; valid: {', '.join(valid)}"
    nearest = _nearest(key, suggestions, form)
    if nearest is not None:
        message += f"; did you mean {nearest!r}?"
    return NameNotFound(message, key)


class Tool(MutableMapping):
    """One tool of a camera: a mapping from parameter name to value.

    Reading a parameter asks the tool (several read the sensor back); writing
    one goes through the tool's checks and register writes. A value of the
    wrong type raises TypeError, an int outside 32 bits ValueError, a value the
    tool refuses vantrel.Error with the tool's reason. Parameters cannot be
    deleted.
    """

    def __init__(self, native):
        self._native = native

    @property
    def name(self) -> str:
        """The tool's name, also its key in configuration files."""
        return self._native.name

    @property
    def kind(self) -> str:
        """The tool's kind: BIAS, TRIGGER_IN, SYNC, ANTI_FLICKER, EVENT_TRAIL_FILTER, EVENT_RATE_CONTROL or ROI."""
        return self._native.kind

    @property
    def description(self) -> str:
        return self._native.description

    def info(self, name: str) -> ParameterInfo:
        """The parameter's kind, range, choices, default and unit; KeyError for an unknown name."""
        self._require(name)
        return ParameterInfo(**self._native.parameter_info(name))

    def __getitem__(self, name: str) -> Value:
        self._require(name)
        return self._native.get(name)

    def __setitem__(self, name: str, value: Value) -> None:
        self._require(name)
        kind = self._native.parameter_kind(name)
        if kind == "INT":
            if _is_bool(value) or not isinstance(value, numbers.Integral):
                raise TypeError(f"{self.name}.{name} takes an int, not {type(value).__name__}")
            value = int(value)
            if not _INT32_MIN <= value <= _INT32_MAX:
                raise ValueError(f"{self.name}.{name}: {value} does not fit in 32 bits")
            self._native.set_int(name, value)
        elif kind == "FLOAT":
            if _is_bool(value) or not isinstance(value, numbers.Real):
                raise TypeError(f"{self.name}.{name} takes a float, not {type(value).__name__}")
            self._native.set_float(name, float(value))
        elif kind == "BOOL":
            if not _is_bool(value):
                raise TypeError(f"{self.name}.{name} takes a bool, not {type(value).__name__}")
            self._native.set_bool(name, bool(value))
        else:
            if not isinstance(value, str):
                raise TypeError(f"{self.name}.{name} takes a str, not {type(value).__name__}")
            self._native.set_text(name, value)

    def __delitem__(self, name: str) -> None:
        raise TypeError("the parameters of a camera tool cannot be deleted")

    def __iter__(self):
        return iter(self._native.parameters())

    def __len__(self) -> int:
        return len(self._native.parameters())

    def __contains__(self, name) -> bool:
        return isinstance(name, str) and name in self._native.parameters()

    def __repr__(self) -> str:
        return f"<vantrel.Tool {self.name} ({self.kind}): {', '.join(self)}>"

    def _require(self, name) -> None:
        """KeyError naming the valid parameters unless the tool has `name`.
        Names are the published ones, compared exactly."""
        names = self._native.parameters()
        if not isinstance(name, str) or name not in names:
            raise _not_found(f"no parameter {name!r} in tool {self.name!r} ({self.kind})", name, names, names)


def _squeezed(name: str) -> str:
    """A name without case and word separators: "EVENT_RATE_CONTROL" and
    "EventRateControl" both become "eventratecontrol"."""
    return "".join(c for c in name.lower() if c not in "_- ")


def _initials(kind: str) -> Optional[str]:
    """The initials of a kind of several words ("EVENT_RATE_CONTROL": "erc")."""
    words = [word for word in kind.lower().split("_") if word]
    return "".join(word[0] for word in words) if len(words) > 1 else None


class Tools(Mapping):
    """A camera's tools, keyed by tool name ("Biases", "EventRateControl", ...).

    A tool is also found by its kind ("EVENT_RATE_CONTROL"), by either name in
    any case and with or without underscores ("event_rate_control", "roi"), by
    the start of a name that only one tool's names begin with ("Event_Rate",
    three letters at least), and by the initials of a kind of several words
    ("erc"). An unknown name raises KeyError listing the tools and suggesting
    the nearest name.
    """

    _SHORTEST_PREFIX = 3

    def __init__(self, tools: Iterable[Tool]):
        self._tools = {tool.name: tool for tool in tools}
        self._aliases = {}
        for tool in self._tools.values():
            for alias in (_squeezed(tool.name), _squeezed(tool.kind), _initials(tool.kind)):
                if alias:
                    self._aliases.setdefault(alias, tool)

    def __getitem__(self, name) -> Tool:
        if name in self._tools:
            return self._tools[name]
        if isinstance(name, str):
            found = self._find(_squeezed(name))
            if found is not None:
                return found
        valid = [f"{tool.name} ({tool.kind})" for tool in self._tools.values()]
        names = [n for tool in self._tools.values() for n in (tool.name, tool.kind)]
        raise _not_found(f"no tool {name!r} on this camera", name, valid, names, _squeezed)

    def _find(self, squeezed: str) -> Optional[Tool]:
        if squeezed in self._aliases:
            return self._aliases[squeezed]
        if len(squeezed) < self._SHORTEST_PREFIX:
            return None
        starting = {id(tool): tool for alias, tool in self._aliases.items() if alias.startswith(squeezed)}
        return next(iter(starting.values())) if len(starting) == 1 else None

    def __iter__(self):
        return iter(self._tools)

    def __len__(self) -> int:
        return len(self._tools)

    def __repr__(self) -> str:
        return f"<vantrel.Tools: {', '.join(self._tools)}>"
