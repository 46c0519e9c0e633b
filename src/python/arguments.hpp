// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The arguments every function of the module takes, read one way: any
// integer-like that operator.index takes (int, NumPy's integer scalars) but
// a bool, Python's or NumPy's, which is no count or value of anything; the
// messages quote the value as given.
#include <pybind11/pybind11.h>

#include <cstdint>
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

}  // namespace prefix4free::python
