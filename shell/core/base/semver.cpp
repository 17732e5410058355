/*
 * Parses, orders and prints Semantic Versioning versions. Version::parse splits off the build
 * metadata at the first "+", then the pre-release at the first "-" of the rest, checks both with
 * check_identifiers, and reads the three numbers with parse_number. The ordering compares the
 * numbers, then the pre-release lists and then the build lists, through compare_identifiers, which
 * walks both lists one identifier at a time with compare_identifier.
 */
#include "shell/core/base/semver.h"

#include <algorithm>
#include <charconv>

namespace shell {

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return fail("empty " + std::string(what) + " version number");
  if (!all_digits(text)) {
    return fail("unexpected character in " + std::string(what) + " version number: \"" + std::string(text) + "\"");
  }
  // "01" is refused, while a lone "0" is allowed.
  if (text.size() > 1 && text[0] == '0') {
    return fail("invalid leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops with an error when the digits exceed the range of uint64, such as twenty-one
  // nines.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return fail("value of " + std::string(what) + " version number exceeds u64::MAX");
  }
  return value;
}

// Checks a dot-separated list of identifiers. Numeric pre-release identifiers may not have leading
// zeros; build identifiers may.
Result<void> check_identifiers(std::string_view text, bool pre_release) {
  std::string_view what = pre_release ? "pre-release" : "build metadata";
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Catches "1.0.0-alpha..1", a trailing dot and an empty text after "-" or "+".
    if (part.empty()) return fail("empty identifier segment in " + std::string(what));
    for (char c : part) {
      if (!is_identifier_char(c)) {
        return fail("unexpected character '" + std::string(1, c) + "' in " + std::string(what));
      }
    }
    if (pre_release && part.size() > 1 && part[0] == '0' && all_digits(part)) {
      return fail("invalid leading zero in pre-release identifier");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

// Digit identifiers compare by value, and between equal values by the number of leading zeros, so
// that only identical texts are equal. Any length of digits compares without overflow.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // An identifier of zeros only, such as "000", becomes empty, because find_first_not_of gives
  // npos and min caps it at the size.
  std::string_view sa = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  std::string_view sb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  // A longer significant part is the larger number, with no conversion: "100" beats "99" by
  // length.
  if (auto c = sa.size() <=> sb.size(); c != 0) return c;
  if (auto c = sa <=> sb; c != 0) return c;
  // "007" and "7" agree up to here, and "007" is greater because it is longer.
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a);
  bool nb = all_digits(b);
  if (na && nb) return compare_numeric(a, b);
  // Digits-only identifiers rank below ones that hold any other character: "1" is less than
  // "alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;  // byte order: string_view compares as unsigned char
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  while (true) {
    std::size_t da = a.find('.');
    std::size_t db = b.find('.');
    if (auto c = compare_identifier(a.substr(0, da), b.substr(0, db)); c != 0) return c;
    bool more_a = da != std::string_view::npos;
    bool more_b = db != std::string_view::npos;
    // When one list ends first and all identifiers so far are equal, the shorter list is lower:
    // "alpha" is less than "alpha.1".
    if (!more_a || !more_b) return more_a <=> more_b;
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre.empty()) {
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  }
  // Unlike the pre-release rule, a version without build metadata is the lower one.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a.build.empty()) return std::strong_ordering::equal;
  return compare_identifiers(a.build, b.build);
}

Result<Version> Version::parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Version v;

  std::string_view core = text;
  std::size_t plus = text.find('+');
  // The "+" is looked for first, so a "-" inside the build metadata, as in "1.0.0+build-5", is not
  // taken as a pre-release.
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (auto ok = check_identifiers(v.build, false); !ok) return std::unexpected(ok.error());
    core = text.substr(0, plus);
  }
  std::size_t minus = core.find('-');
  // Only the first "-" splits, so "1.0.0-x-y" has the pre-release "x-y".
  if (minus != std::string_view::npos) {
    v.pre = std::string(core.substr(minus + 1));
    if (auto ok = check_identifiers(v.pre, true); !ok) return std::unexpected(ok.error());
    core = core.substr(0, minus);
  }

  std::string_view names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return fail(last ? "unexpected character '.' after patch version number"
                       : "unexpected end of input while parsing " + std::string(names[i + 1]) + " version number");
    }
    auto number = parse_number(core.substr(0, dot), names[i]);
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    if (!last) core = core.substr(dot + 1);
  }
  return v;
}

// Writes the parts back in the order parse reads them, so a parsed version prints as the text it
// came from.
std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace shell
