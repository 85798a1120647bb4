// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// TONVALE_API marks the public classes and functions. The shared library is built with hidden
/// visibility by default, so it exports these and nothing else.

/// Marks a public class or function: default visibility, so the shared library exports it.
#define TONVALE_API __attribute__((visibility("default")))
