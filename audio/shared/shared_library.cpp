// SPDX-License-Identifier: MIT
// The shared library's code all comes from the static libraries it takes whole; a target needs
// one source of its own.
