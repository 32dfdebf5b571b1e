#include "format.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numbers.hpp"

namespace kvtool {
namespace {

// A column of the table. Cells are split where the fraction or exponent
// begins, so that the column lines up on the decimal point.
class Column {
 public:
  explicit Column(std::string title) : title_(std::move(title)) {}

  void Add(const std::string& cell) {
    const auto split = std::min(cell.find_first_of(".e"), cell.size());
    heads_.push_back(cell.substr(0, split));
    tails_.push_back(cell.substr(split));
    head_width_ = std::max(head_width_, split);
    tail_width_ = std::max(tail_width_, cell.size() - split);
  }

  std::size_t Width() const { return std::max(title_.size(), head_width_ + tail_width_); }

  std::string Title() const { return std::string(Width() - title_.size(), ' ') + title_; }

  std::string Cell(std::size_t row) const {
    const std::string& head = heads_[row];
    const std::string& tail = tails_[row];
    const std::size_t lead = Width() - head_width_ - tail_width_;
    return std::string(lead + head_width_ - head.size(), ' ') + head + tail +
           std::string(tail_width_ - tail.size(), ' ');
  }

 private:
  std::string title_;
  std::vector<std::string> heads_, tails_;
  std::size_t head_width_ = 0, tail_width_ = 0;
};

void AppendJsonNumber(std::string& out, double v) {
  if (std::isfinite(v)) {
    out += FormatNumber(v);
  } else {
    out += '"' + FormatNumber(v) + '"';
  }
}

void AppendJsonArray(std::string& out, const char* key, const std::vector<double>& values) {
  out += "  \"";
  out += key;
  out += "\": [";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    AppendJsonNumber(out, values[i]);
  }
  out += "],\n";
}

}  // namespace

std::string FormatTable(const Results& r) {
  std::vector<Column> columns = {Column("index"), Column("input"), Column("smoothed"),
                                 Column("standardized")};
  for (std::size_t i = 0; i < r.input.size(); ++i) {
    columns[0].Add(std::to_string(i));
    columns[1].Add(FormatNumber(r.input[i]));
    columns[2].Add(FormatNumber(r.smoothed[i]));
    columns[3].Add(FormatNumber(r.standardized[i]));
  }
  auto row = [&](auto cell) {
    std::string line;
    for (std::size_t c = 0; c < columns.size(); ++c) line += (c > 0 ? "  " : "") + cell(columns[c]);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + '\n';
  };
  std::string out = row([](const Column& c) { return c.Title(); });
  for (std::size_t i = 0; i < r.input.size(); ++i) {
    out += row([i](const Column& c) { return c.Cell(i); });
  }
  out +=
      "\nmean       " + FormatNumber(r.mean) + "\ndeviation  " + FormatNumber(r.deviation) + '\n';
  return out;
}

std::string FormatCsv(const Results& r) {
  std::string out = "index,input,smoothed,standardized\n";
  for (std::size_t i = 0; i < r.input.size(); ++i) {
    out += std::to_string(i) + ',' + FormatNumber(r.input[i]) + ',' + FormatNumber(r.smoothed[i]) +
           ',' + FormatNumber(r.standardized[i]) + '\n';
  }
  return out;
}

std::string FormatJson(const Results& r) {
  std::string out = "{\n";
  AppendJsonArray(out, "input", r.input);
  AppendJsonArray(out, "smoothed", r.smoothed);
  AppendJsonArray(out, "standardized", r.standardized);
  out += "  \"mean\": ";
  AppendJsonNumber(out, r.mean);
  out += ",\n  \"deviation\": ";
  AppendJsonNumber(out, r.deviation);
  out += ",\n  \"smooth\": \"";
  out += SmoothName(r.settings.smooth);
  out += "\",\n  \"mean_mode\": \"";
  out += MeanName(r.settings.mean);
  out += "\",\n  \"tol\": ";
  AppendJsonNumber(out, r.settings.tol);
  out += "\n}\n";
  return out;
}

}  // namespace kvtool
