// SPDX-License-Identifier: MIT
#pragma once
// Text compared whatever its case: Unicode's simple case folding, the same on every machine and
// in every locale.
#include <string>

namespace tonvale::cli {

// The letter C folds to ("Ä" and "ä" to "ä", "Σ", "σ" and "ς" to "σ", "ẞ" to "ß"); C itself
// when it has no other case.
char32_t CaseFold(char32_t C);
// UTF-8 Text with every letter folded, as code points; malformed UTF-8 becomes U+FFFD.
std::u32string CaseFolded(const std::string& Text);

}  // namespace tonvale::cli
