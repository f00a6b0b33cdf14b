"""Camera tools as mappings from parameter name to value."""

import numbers
from collections.abc import MutableMapping
from dataclasses import dataclass
from typing import Optional, Tuple, Union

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
        return ParameterInfo(**self._native.parameter_info(name))

    def __getitem__(self, name: str) -> Value:
        return self._native.get(name)

    def __setitem__(self, name: str, value: Value) -> None:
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
