// Multi-phase module initialisation: the module object is in sys.modules
// while its exec function builds classes (dataclasses looks it up there).
#pragma once
#include "function.hpp"
#include "thread_exit.hpp"

// ZINDORA_MODULE(card, "zindora.fields.card", exec) defines PyInit_card;
// `exec` is `void exec(PyObject* module)` and may throw PyError; while it
// runs, the module is zc::current_module().
#define ZINDORA_MODULE(short_name, full_name, exec_fn)                                       \
    static int zindora_exec_##short_name(PyObject* m) {                                      \
        return ::zc::boundary_int([&] {                                                      \
            ::zc::ModuleScope scope(m);                                                      \
            ::zc::watch_interpreter_exit();                                                  \
            exec_fn(m);                                                                      \
        });                                                                                  \
    }                                                                                        \
    static PyModuleDef_Slot zindora_slots_##short_name[] = {                                 \
        {Py_mod_exec, (void*)zindora_exec_##short_name}, {0, nullptr}};                       \
    static PyModuleDef zindora_def_##short_name = {                                          \
        PyModuleDef_HEAD_INIT, full_name, nullptr, 0, nullptr, zindora_slots_##short_name,   \
        nullptr, nullptr, nullptr};                                                          \
    PyMODINIT_FUNC PyInit_##short_name(void) { return PyModuleDef_Init(&zindora_def_##short_name); }
