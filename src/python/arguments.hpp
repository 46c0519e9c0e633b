// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The arguments every function of the module takes, read one way: any
// integer-like that operator.index takes (int, NumPy's integer scalars) but
// a bool, Python's or NumPy's, which is no count or value of anything; the
// messages quote the value as given.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace prefix4free::python {

// The type's name, as the messages quote it ("int64", "float").
std::string type_name(const pybind11::handle& value);

// Python's bool or NumPy's bool_.
bool is_bool(const pybind11::handle& value);

[[noreturn]] void refuse(const std::string& name, const pybind11::handle& value, const std::string& what);

// An integer-like as a long long, those beyond its range at its ends;
// TypeError for anything else.
long long whole_number(const pybind11::handle& value, const std::string& name);

// A value of the sequence: ValueError outside 1 to 2**63-1.
std::uint64_t value_argument(const pybind11::handle& value, const std::string& name);

// Worker threads: None or 0 every processor this process may use, as in C
// and C++; above the counter's limit refused, in the words of the C
// interface, so that every call refuses the same count the same way.
unsigned thread_argument(const pybind11::handle& threads);

// What a counting thread sees of Python while it counts or answers: the
// progress callable (None: none), and why it asked to stop.
struct Watch {
    pybind11::object progress;
    std::optional<pybind11::error_already_set> raised;  // by the callable, or a signal's handler
};

// The options' progress callback (user: a Watch), on the calling thread
// about every quarter second: it takes the GIL to let Python's signal
// handlers run (Ctrl-C raises KeyboardInterrupt, which stops the call) and
// to call the progress callable, whose true answer stops it too.
int visit_python(void* user, std::uint64_t subtrees_done, std::uint64_t subtrees, double share_done);

// A kernel's name; None: "auto", the fastest here. A name holding a NUL is
// refused: a C string would end at it.
std::optional<std::string> kernel_argument(const pybind11::handle& kernel);

}  // namespace prefix4free::python
