/*
 * Parses and writes semantic versions of the form major.minor.patch with optional pre-release and
 * build parts. Parsing splits off the build at the first '+', then the pre-release at the first
 * '-' in what is left. It checks each part with the identifier rule and only then reads the three
 * numbers between the first two dots. Every failure returns a message naming the part at fault,
 * and semantic_version_text joins the fields back in the same order.
 */
#include "config/semantic_version.h"

#include <charconv>

namespace qn {
namespace {

// Empty text counts as not numeric, so an empty major, minor or patch part fails here.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (!is_digits(part)) return fail("invalid " + std::string(what) + " version number \"" + std::string(part) + "\"");
  // A lone "0" is allowed and "01" fails, so each number has exactly one spelling.
  if (part.size() > 1 && part.front() == '0') {
    return fail("invalid leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  // from_chars reports out of range above 2^64 - 1, as for 18446744073709551616, and that becomes
  // the too-large failure.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return fail(std::string(what) + " version number is too large");
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release identifiers have no leading zero.
Status check_identifiers(std::string_view text, bool numeric_rule, std::string_view what) {
  if (text.empty()) return fail("empty " + std::string(what));
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return fail("empty identifier in " + std::string(what));
    for (char c : id) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return fail("unexpected character in " + std::string(what));
    }
    // Only all-digit identifiers are held to this rule: "0" and "0a" pass, while "01" fails.
    if (numeric_rule && is_digits(id) && id.size() > 1 && id.front() == '0') {
      return fail("invalid leading zero in " + std::string(what));
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {};
}

}  // namespace

Result<SemanticVersion> semantic_version_parse(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  // The build goes first because its identifiers may contain '-'. With "1.2.3+sha.abc-def" the
  // dash would otherwise be taken as the start of a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (auto ok = check_identifiers(v.build, false, "build metadata"); !ok) return fail(ok.error());
    rest = rest.substr(0, plus);
  }
  // Everything after the first '-' is the pre-release, so "1.2.3-a-b" gives "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (auto ok = check_identifiers(v.pre_release, true, "pre-release identifier"); !ok) return fail(ok.error());
    rest = rest.substr(0, dash);
  }
  std::size_t d1 = rest.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos) {
    return fail("unexpected end of input while parsing version \"" + std::string(text) + "\"");
  }
  auto major = parse_number(rest.substr(0, d1), "major");
  if (!major) return fail(major.error());
  auto minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = parse_number(rest.substr(d2 + 1), "patch");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string semantic_version_text(const SemanticVersion& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  if (!version.pre_release.empty()) out += "-" + version.pre_release;
  if (!version.build.empty()) out += "+" + version.build;
  return out;
}

}  // namespace qn
