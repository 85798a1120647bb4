// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// TONVALE_API marks the public classes and functions. The shared library is built with hidden
/// visibility by default, so it exports these and nothing else. On Windows they are exported from
/// the DLL as it is built (TONVALE_BUILDING) and imported from it by its users (TONVALE_SHARED,
/// which the CMake package's shared target sets); a program linking the static libraries needs
/// neither.

#if defined(_WIN32) && defined(TONVALE_BUILDING)
#define TONVALE_API __declspec(dllexport)
#elif defined(_WIN32) && defined(TONVALE_SHARED)
#define TONVALE_API __declspec(dllimport)
#elif defined(_WIN32)
#define TONVALE_API
#else
/// Marks a public class or function: default visibility, so the shared library exports it.
#define TONVALE_API __attribute__((visibility("default")))
#endif
