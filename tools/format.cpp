/*
 * Keeps the output formats in one constant table that both the lookup and the list of names walk,
 * so the two agree.
 */
#include "format.hpp"

namespace kvtool {
namespace {

// The output formats, the default first; --format takes their names.
constexpr OutputFormat kFormats[] = {
    {"table", WriteTable, WriteTableColumns},
    {"csv", WriteCsv, WriteCsvColumns},
    {"json", WriteJson, WriteJsonColumns},
};

}  // namespace

std::span<const OutputFormat> Formats() {
  return kFormats;
}

const OutputFormat* FindFormat(std::string_view name) {
  for (const OutputFormat& f : kFormats) {
    // An exact match, case included; the pointer is into the static table, so it stays valid.
    if (name == f.name) return &f;
  }
  return nullptr;
}

std::string FormatNames() {
  std::string names;
  const std::size_t n = std::size(kFormats);
  for (std::size_t i = 0; i < n; ++i) {
    // Of three names, the second gets ", " before it and the last " or "; testing i == 0 first
    // keeps a lone name bare.
    names += (i == 0 ? "" : i + 1 == n ? " or " : ", ");
    names += kFormats[i].name;
  }
  return names;
}

}  // namespace kvtool
