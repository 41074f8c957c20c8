"""Has the kernel refuse system calls to this process from now on, answering
EPERM, as the seccomp policy of a container or sandbox does. Through ctypes,
so no compiler is needed; only on Linux, x86-64 and AArch64 (the calls'
numbers differ by architecture)."""
import ctypes
import platform

# architecture: (its audit number, the numbers of the calls refused here)
ARCHITECTURES = {
    "x86_64": (0xC000003E, {"prlimit64": 302, "rt_sigprocmask": 14}),
    "aarch64": (0xC00000B7, {"prlimit64": 261, "rt_sigprocmask": 135}),
}
SUPPORTED = platform.system() == "Linux" and platform.machine() in ARCHITECTURES

_LOAD_WORD, _JUMP_IF_EQUAL, _RETURN = 0x20, 0x15, 0x06
_ALLOW, _ERRNO, _EPERM = 0x7FFF0000, 0x00050000, 1
_PR_SET_NO_NEW_PRIVS, _PR_SET_SECCOMP, _SECCOMP_MODE_FILTER = 38, 22, 2


class _Instruction(ctypes.Structure):
    _fields_ = [("code", ctypes.c_ushort), ("jt", ctypes.c_ubyte), ("jf", ctypes.c_ubyte), ("k", ctypes.c_uint)]


class _Program(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.POINTER(_Instruction))]


def refuse(*calls: str) -> None:
    arch, numbers = ARCHITECTURES[platform.machine()]
    program = [
        _Instruction(_LOAD_WORD, 0, 0, 4),  # the architecture
        _Instruction(_JUMP_IF_EQUAL, 1, 0, arch),
        _Instruction(_RETURN, 0, 0, _ALLOW),
        _Instruction(_LOAD_WORD, 0, 0, 0),  # the call's number
    ]
    for call in calls:
        program += [_Instruction(_JUMP_IF_EQUAL, 0, 1, numbers[call]), _Instruction(_RETURN, 0, 0, _ERRNO | _EPERM)]
    program.append(_Instruction(_RETURN, 0, 0, _ALLOW))
    filters = (_Instruction * len(program))(*program)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    prog = _Program(len(program), filters)
    if (libc.prctl(_PR_SET_NO_NEW_PRIVS, 1, None, 0, 0) != 0
            or libc.prctl(_PR_SET_SECCOMP, _SECCOMP_MODE_FILTER, ctypes.addressof(prog), 0, 0) != 0):
        raise OSError(ctypes.get_errno(), "seccomp filter refused")
