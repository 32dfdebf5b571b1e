#include "manpage.hpp"

#include <cctype>
#include <vector>

namespace kvtool {
namespace {

// Text for roff: backslashes and hyphens escaped (a hyphen in a man page
// is typed as \-, so that options copy as they are), and a line that would
// start with a control character made plain.
std::string Roff(std::string_view text) {
  std::string out;
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// An option's names and arguments: "--key NAME, --key-number N" with the
// names in bold and the arguments in italics.
std::string Term(std::string_view term) {
  std::string out;
  std::size_t at = 0;
  while (at < term.size()) {
    std::size_t end = term.find_first_of(" ,", at);
    if (end == std::string_view::npos) end = term.size();
    if (end == at) {
      out += term[at++];
      continue;
    }
    const std::string_view word = term.substr(at, end - at);
    out += (word[0] == '-' ? "\\fB" : "\\fI") + Roff(word) + "\\fR";
    at = end;
  }
  return out;
}

std::size_t Indent(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

// A line "name:" alone starts a section.
bool IsHeading(std::string_view line) {
  if (line.size() < 2 || line.back() != ':' || !std::islower(static_cast<unsigned char>(line[0])))
    return false;
  for (const char c : line.substr(0, line.size() - 1)) {
    if (!std::islower(static_cast<unsigned char>(c)) && c != ' ') return false;
  }
  return true;
}

struct Entry {
  std::string term;
  std::vector<std::string> lines;  // its text, each with its own indentation
  std::size_t column = 0;          // where its text starts
};

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Lines joined into paragraphs, as roff fills them.
void Paragraphs(std::string& out, const std::vector<std::string>& lines) {
  bool open = false;
  for (const std::string& line : lines) {
    if (line.empty()) {
      open = false;
      continue;
    }
    if (!open) out += ".PP\n";
    open = true;
    out += Roff(line) + '\n';
  }
}

void Options(std::string& out, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    out += ".TP\n" + Term(e.term) + '\n';
    bool layout = false;  // lines indented past the text's column keep their lines
    for (const std::string& line : e.lines) layout = layout || Indent(line) > e.column;
    for (std::size_t i = 0; i < e.lines.size(); ++i) {
      const std::string& line = e.lines[i];
      const std::size_t extra = Indent(line) > e.column ? Indent(line) - e.column : 0;
      if (layout && i > 0) out += ".br\n";
      std::string text;
      for (std::size_t k = 0; k < extra; ++k) text += "\\ ";
      out += text + Roff(line.substr(Indent(line))) + '\n';
    }
  }
}

}  // namespace

std::string ManPage(std::string_view usage, std::string_view version) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < usage.size();) {
    std::size_t end = usage.find('\n', at);
    if (end == std::string_view::npos) end = usage.size();
    lines.emplace_back(usage.substr(at, end - at));
    at = end + 1;
  }
  std::string synopsis;
  std::vector<std::string> description;
  std::vector<Entry> options;
  std::vector<std::pair<std::string, std::vector<std::string>>> sections;  // others, in order
  std::string section;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i == 0 && line.rfind("usage: ", 0) == 0) {
      synopsis = line.substr(7);
      continue;
    }
    if (IsHeading(line)) {
      section = line.substr(0, line.size() - 1);
      if (section != "options") sections.push_back({Upper(section), {}});
      continue;
    }
    if (section == "options" && !line.empty()) {
      if (line.rfind("  -", 0) == 0) {
        Entry e;
        const std::size_t gap = line.find("  ", 2);
        e.term = line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
        if (gap != std::string::npos) {
          e.column = gap + Indent(std::string_view(line).substr(gap));
          e.lines.push_back(std::string(e.column, ' ') + line.substr(e.column));
        }
        options.push_back(std::move(e));
      } else if (!options.empty()) {
        Entry& e = options.back();
        if (e.column == 0) e.column = Indent(line);
        e.lines.push_back(line);
      }
      continue;
    }
    if (section == "options") section.clear();  // a blank line ends the options
    if (section.empty()) {
      description.push_back(line);
    } else {
      sections.back().second.push_back(line);
    }
  }

  std::string out;
  out += ".\\\" Made by kestravol --man-page from the text of --help.\n";
  out += ".TH KESTRAVOL 1 \"\" \"kestravol " + Roff(version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nkestravol \\- smooth and standardize one series of numbers\n";
  out += ".SH SYNOPSIS\n" + Term(synopsis) + '\n';
  out += ".SH DESCRIPTION\n";
  Paragraphs(out, description);
  out += ".SH OPTIONS\n";
  Options(out, options);
  for (const auto& [name, text] : sections) {
    out += ".SH " + name + '\n';
    if (name == "EXAMPLES") {  // as they are typed
      out += ".nf\n";
      for (const std::string& line : text) {
        if (!line.empty()) out += Roff(line.substr(std::min<std::size_t>(2, Indent(line)))) + '\n';
      }
      out += ".fi\n";
    } else {
      Paragraphs(out, text);
    }
  }
  return out;
}

}  // namespace kvtool
