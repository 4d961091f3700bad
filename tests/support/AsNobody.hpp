#pragma once

#include <functional>

namespace zorvimate::test {

/// Runs the body in a forked child that has dropped root for the user and
/// group "nobody", and returns the child's exit status (the body's result).
/// Tests run as root, which ignores file modes; permission cases need this.
/// 125 means privileges could not be dropped, 126 that the body threw, and
/// a negative value the signal that ended the child: tests expect 0.
int exitCodeAsNobody(const std::function<int()>& body);

/// The user and group id of "nobody", for preparing files the child may use.
unsigned nobodyId();

}  // namespace zorvimate::test
