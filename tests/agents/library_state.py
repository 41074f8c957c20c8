"""What describing a record class may change in it, and how a probe tells.

The schema library writes into the classes it describes: its caches
(`_JsonSchemaMixin__*`) and the types it resolves for fields declared as text
(`Field.type`). Any `json_schema` call does so, and so may a card agent's.
Nothing else of a class may change: its own namespace keys, its annotations,
a field type that was no text, its subclasses, its ABC caches; and none of
its caches may hold a class an agent made. What the library answers for the
class afterwards must be what it answers in a fresh interpreter."""
import abc
import dataclasses
import gc
import json
import types
import typing
import warnings

LIBRARY_CACHE = "_JsonSchemaMixin__"


def classes_of(modules):
    """Every class defined at the top level of the given modules (not those
    they import)."""
    return {obj for m in modules for obj in vars(m).values()
            if isinstance(obj, type) and obj.__module__ == m.__name__}


def _unresolved(declared):
    # A text, or a type holding a forward reference, is what the library resolves.
    return isinstance(declared, (str, typing.ForwardRef)) or "ForwardRef(" in repr(declared)


def _abc_caches(cls):
    try:
        _, cache, negative, _ = abc._get_dump(cls)
    except (AttributeError, TypeError):
        return None
    return len(cache), len(negative)


def snapshot(classes):
    state = {}
    for c in classes:
        own = dict(vars(c))
        fields = dataclasses.fields(c) if "__dataclass_fields__" in own else ()
        state[c] = {
            "names": sorted(own),
            "annotations": {k: id(v) for k, v in own.get("__annotations__", {}).items()},
            "types": {f.name: f.type for f in fields},
            "subclasses": set(type.__subclasses__(c)),
            "abc": _abc_caches(c),
        }
    return state


def all_classes():
    """Every class alive now: those alive after a call and not before it are
    the ones the call made."""
    return {o for o in gc.get_objects() if isinstance(o, type)}


def made_since(before, record_base):
    """The records made since `before` was taken, found as new subclasses of
    `record_base`, which every record an agent makes is built on. (Safe while
    other threads run, unlike a look at every live object, which can catch a
    tuple another thread is still building.)"""
    return set(type.__subclasses__(record_base)) - before[record_base]["subclasses"]


def _inside(o):
    # What a value holds as data: container items, a closure's cells, an
    # object's attributes, a type expression's arguments; not a function's
    # module globals, which reach everything.
    if isinstance(o, dict):
        return [*o.keys(), *o.values()]
    if isinstance(o, (list, tuple, set, frozenset)):
        return list(o)
    if isinstance(o, types.FunctionType):
        return [c.cell_contents for c in (o.__closure__ or ()) if c.cell_contents is not None]
    if isinstance(o, (classmethod, staticmethod, types.MethodType)):
        return [o.__func__]
    inner = list(getattr(o, "__args__", None) or ())
    if hasattr(o, "__dict__") and not isinstance(o, types.ModuleType):
        inner.append(vars(o))
    return inner


def _holds(obj, targets, depth=8):
    seen = set()
    todo = [(obj, 0)]
    while todo:
        o, d = todo.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        if isinstance(o, type):
            if o in targets:
                return True
            continue
        if d < depth:
            todo.extend((r, d + 1) for r in _inside(o))
    return False


def changes(before, after, made, record_base=None):
    """What changed in a class beyond what describing it may change. Only
    `record_base`, the base of every record an agent makes, lists them as its
    subclasses while they live."""
    found = []
    for c, then in before.items():
        now = after[c]
        name = f"{c.__module__}.{c.__qualname__}"
        for part in ("names", "annotations", "abc"):
            if then[part] != now[part]:
                found.append(f"{name}: {part}")
        for field, declared in then["types"].items():
            current = now["types"].get(field)
            if current is not declared and not (_unresolved(declared) and not _unresolved(current)):
                found.append(f"{name}: type of {field}")
            if current is not declared and _holds(current, made):
                found.append(f"{name}: type of {field} holds a made class")
        grown = now["subclasses"] - then["subclasses"]
        if c is record_base:
            grown -= made
        if grown:
            found.append(f"{name}: subclasses")
        caches = [v for k, v in vars(c).items() if k.startswith(LIBRARY_CACHE) and isinstance(v, (dict, list))]
        if any(_holds(cache, made) for cache in caches):
            found.append(f"{name}: caches hold a made class")
    return sorted(found)


def library_answers(classes):
    """What the library answers for every record class, as text."""
    answers = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for c in sorted(classes, key=lambda c: (c.__module__, c.__qualname__)):
            if "__dataclass_fields__" not in vars(c) or not hasattr(c, "json_schema"):
                continue
            try:
                answer = json.dumps(c.json_schema(embeddable=False), sort_keys=True, default=repr)
            except Exception as e:
                answer = f"{type(e).__name__}: {e}"
            answers[f"{c.__module__}.{c.__qualname__}"] = answer
    return answers
