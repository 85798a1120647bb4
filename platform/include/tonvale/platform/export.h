#pragma once
// TONVALE_API marks the public classes and functions. The shared library is built with hidden
// visibility by default, so it exports these and nothing else.
#define TONVALE_API __attribute__((visibility("default")))
