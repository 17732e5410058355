/*
 * Reads a release manifest from parsed JSON into a ReleaseManifest, checking each field's type and
 * form and returning the first problem found. The publication date goes through DateTimeReader, a
 * hand-written RFC 3339 reader that walks the text once with a single cursor. parse_rfc3339 drives
 * that reader field by field, range-checks each number, and rewrites only the separator and zone
 * letter in a copy of the input. Version, notes, platform entries and the flat url and signature
 * are read through the shared plugin_config helpers, so their error texts name the JSON path that
 * failed.
 */
#include "shell/plugins/updater/manifest.h"

#include <string>

#include "shell/core/app/plugin_config.h"

namespace shell::updater {

namespace {

using plugin_config::member;
using plugin_config::missing_field;
using plugin_config::read_string;
using plugin_config::wrong_type;

// A left-to-right reader of the RFC 3339 grammar; every fault is described by what was expected
// where.
class DateTimeReader {
 public:
  explicit DateTimeReader(std::string_view text) : text_(text) {}

  // Reads exactly `count` ASCII digits as a decimal number and moves past them; no sign or blank
  // is accepted. When too few characters remain, the cursor stays put. On a non-digit the cursor
  // is first moved onto it, so the error names that offset: reading 2 digits from "1x" at offset p
  // reports offset p + 1.
  Result<int> digits(std::size_t count, std::string_view what) {
    if (text_.size() - pos_ < count)
      return fail_here("expected " + std::to_string(count) + " digits for the " + std::string(what));
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') {
        pos_ += i;
        return fail_here("expected " + std::to_string(count) + " digits for the " + std::string(what));
      }
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  // Takes one of `accepted` and returns it, upper-cased for the normal form.
  Result<char> one_of(std::string_view accepted, std::string_view expected) {
    // Matches the single character at the cursor against the set. Only a-z are upper-cased, so
    // with "Zz+-" a 'z' yields 'Z' while '+' and '-' come back unchanged.
    if (pos_ < text_.size() && accepted.find(text_[pos_]) != std::string_view::npos) {
      char c = text_[pos_++];
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return fail_here("expected " + std::string(expected));
  }

  Result<void> literal(char c, std::string_view expected) {
    if (!at(c)) return fail_here("expected " + std::string(expected));
    ++pos_;
    return {};
  }

  // These lookahead tests never move the cursor and are false at the end of the text. skip
  // advances unconditionally, so callers test with at or at_digit first.
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  bool at_end() const { return pos_ == text_.size(); }
  void skip() { ++pos_; }
  std::size_t position() const { return pos_; }

  // Builds the error without moving the cursor. Offsets count bytes from the start of the text, so
  // a fault at the fifth byte reads "at offset 4".
  std::unexpected<Error> fail_here(const std::string& what) const {
    if (at_end()) return fail(what + ", found the end of the text");
    return fail(what + " at offset " + std::to_string(pos_));
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Gregorian rule: 2024 is a leap year, 1900 is not (divisible by 100), and 2000 is (divisible by
// 400).
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  constexpr int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be in 1..12, since it indexes the table at month - 1. February gives 29
  // only in leap years, so 2023-02-29 is refused and 2024-02-29 accepted.
  return month == 2 && is_leap_year(year) ? 29 : k_days[month - 1];
}

std::unexpected<Error> out_of_range(std::string_view what, int value) {
  return fail("the " + std::string(what) + " " + std::to_string(value) + " is out of range");
}

// An absent member and an explicit JSON null are treated alike, so optional top-level fields may
// be written as null.
const nlohmann::json* present(const nlohmann::json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The value must first read as a JSON string; its text then goes to Url::parse, whose error is
// returned as it is.
Result<Url> read_url(const nlohmann::json& value, std::string_view where) {
  auto text = read_string(value, where);
  if (!text) return std::unexpected(text.error());
  return Url::parse(*text);
}

// Both members are required and read url first, so an entry lacking both reports the url. A member
// that is present but null is not skipped as at the top level; it is handed to the readers.
Result<PlatformEntry> read_platform_entry(const nlohmann::json& entry, const std::string& where) {
  if (!entry.is_object()) return std::unexpected(wrong_type(where, "an object", entry));
  auto url_member = entry.find("url");
  if (url_member == entry.end()) return std::unexpected(missing_field("url"));
  auto url = read_url(*url_member, where + ".url");
  if (!url) return std::unexpected(url.error());
  auto signature_member = entry.find("signature");
  if (signature_member == entry.end()) return std::unexpected(missing_field("signature"));
  auto signature = read_string(*signature_member, where + ".signature");
  if (!signature) return std::unexpected(signature.error());
  return PlatformEntry{std::move(*url), std::move(*signature)};
}

}  // namespace

// date-fullyear "-" date-month "-" date-mday "T" time-hour ":" time-minute ":" time-second
// [time-secfrac] ("Z" / ("+" / "-") time-hour ":" time-minute). "T" and "Z" may be lower case;
// the normal form has them upper case and keeps everything else as given, so a date keeps its
// offset and the precision it was written with.
Result<DateTime> parse_rfc3339(std::string_view text) {
  DateTimeReader r(text);
  // The copy starts identical to the input, and only the two letters at recorded positions are
  // overwritten later, so fraction digits and the offset keep their written form.
  std::string normal(text);

  auto year = r.digits(4, "year");
  if (!year) return std::unexpected(year.error());
  if (auto ok = r.literal('-', "'-' after the year"); !ok) return std::unexpected(ok.error());
  auto month = r.digits(2, "month");
  if (!month) return std::unexpected(month.error());
  if (*month < 1 || *month > 12) return out_of_range("month", *month);
  if (auto ok = r.literal('-', "'-' after the month"); !ok) return std::unexpected(ok.error());
  auto day = r.digits(2, "day");
  if (!day) return std::unexpected(day.error());
  // The day is checked against the year and month just read, so "2023-02-29" fails with a message
  // naming month 2 of 2023.
  if (*day < 1 || *day > days_in_month(*year, *month)) {
    return fail("the day " + std::to_string(*day) + " is out of range for month " + std::to_string(*month) + " of " +
                std::to_string(*year));
  }

  // The position is taken before the separator is consumed, so the upper-cased letter can be
  // written back at the same index in the copy.
  std::size_t separator = r.position();
  auto t = r.one_of("Tt", "'T' between the date and the time");
  if (!t) return std::unexpected(t.error());
  normal[separator] = *t;

  auto hour = r.digits(2, "hour");
  if (!hour) return std::unexpected(hour.error());
  if (*hour > 23) return out_of_range("hour", *hour);
  if (auto ok = r.literal(':', "':' after the hour"); !ok) return std::unexpected(ok.error());
  auto minute = r.digits(2, "minute");
  if (!minute) return std::unexpected(minute.error());
  if (*minute > 59) return out_of_range("minute", *minute);
  if (auto ok = r.literal(':', "':' after the minute"); !ok) return std::unexpected(ok.error());
  auto second = r.digits(2, "second");
  if (!second) return std::unexpected(second.error());
  // 60 is a leap second, which the grammar admits; it is checked against the offset below.
  if (*second > 60) return out_of_range("second", *second);
  // The fraction is any run of one or more digits, of unbounded length, and is never turned into a
  // number. A bare '.' fails.
  if (r.at('.')) {
    r.skip();
    if (!r.at_digit()) return r.fail_here("expected a digit in the fraction of a second");
    while (r.at_digit()) r.skip();
  }

  std::size_t offset_start = r.position();
  auto sign = r.one_of("Zz+-", "'Z' or an offset such as '+01:00'");
  if (!sign) return std::unexpected(sign.error());
  normal[offset_start] = *sign;
  int offset_minutes = 0;  // local time minus UTC
  // 'Z' leaves the offset at zero. '+05:30' gives 330 and '-05:30' gives -330; '-00:00' is
  // accepted and counts as zero.
  if (*sign != 'Z') {
    auto offset_hour = r.digits(2, "offset hour");
    if (!offset_hour) return std::unexpected(offset_hour.error());
    if (*offset_hour > 23) return out_of_range("offset hour", *offset_hour);
    if (auto ok = r.literal(':', "':' in the offset"); !ok) return std::unexpected(ok.error());
    auto offset_minute = r.digits(2, "offset minute");
    if (!offset_minute) return std::unexpected(offset_minute.error());
    if (*offset_minute > 59) return out_of_range("offset minute", *offset_minute);
    offset_minutes = (*sign == '-' ? -1 : 1) * (*offset_hour * 60 + *offset_minute);
  }
  // This runs before the leap-second rule, so trailing text is reported even when the second is
  // also wrong.
  if (!r.at_end()) return r.fail_here("unexpected text after the date and time");
  // A leap second is inserted only at the end of the UTC day (RFC 3339, section 5.7).
  constexpr int k_minutes_per_day = 24 * 60;
  // Converts the local minute of the day to UTC by subtracting the offset, then wraps into
  // 0..1439; adding 1440 before the second modulo keeps negative values in range. Worked:
  // 00:59:60+01:00 gives 59 - 60 = -1, which wraps to 1439, so the leap second is accepted.
  // 23:59:60+01:00 gives 1379 and is refused.
  const int utc_minute =
      ((*hour * 60 + *minute - offset_minutes) % k_minutes_per_day + k_minutes_per_day) % k_minutes_per_day;
  if (*second == 60 && utc_minute != k_minutes_per_day - 1) {
    return fail("the second 60 is a leap second, which comes only at 23:59 UTC");
  }
  return DateTime{std::move(normal)};
}

// Fields are read in a fixed order and the first failure is returned, so a manifest with a bad
// version never reports its later faults.
Result<ReleaseManifest> ReleaseManifest::parse(const nlohmann::json& manifest) {
  if (!manifest.is_object()) return std::unexpected(wrong_type("", "a release manifest object", manifest));
  ReleaseManifest m;

  // The version may be given under either name. The helper can fail on its own, and a null result
  // means no usable value was found, which is reported as a missing version.
  auto version_member = member(manifest, {"version", "name"});
  if (!version_member) return std::unexpected(version_member.error());
  if (*version_member == nullptr) return std::unexpected(missing_field("version"));
  auto version_text = read_string(**version_member, "version");
  if (!version_text) return std::unexpected(version_text.error());
  std::string_view version_view = *version_text;
  // Drops every leading 'v', not only one: "vv1.2.0" becomes "1.2.0". For an all-'v' text,
  // find_first_not_of gives npos, and min clamps it to the size, leaving an empty view for
  // Version::parse.
  version_view.remove_prefix(std::min(version_view.find_first_not_of('v'), version_view.size()));
  auto version = Version::parse(version_view);
  if (!version) return std::unexpected(version.error());
  m.version = std::move(*version);

  if (const auto* notes = present(manifest, "notes")) {
    auto text = read_string(*notes, "notes");
    if (!text) return std::unexpected(text.error());
    m.notes = std::move(*text);
  }

  if (const auto* pub_date = present(manifest, "pub_date")) {
    auto text = read_string(*pub_date, "pub_date");
    if (!text) return std::unexpected(text.error());
    auto date = parse_rfc3339(*text);
    // Only the date error is prefixed with the field name, since the reader's own messages do not
    // mention it.
    if (!date) return fail("invalid value for `pub_date`: " + date.error().message);
    m.pub_date = std::move(*date);
  }

  if (const auto* platforms = present(manifest, "platforms")) {
    if (!platforms->is_object()) return std::unexpected(wrong_type("platforms", "an object", *platforms));
    // emplace makes platforms present even for an empty object, so an empty "platforms" object
    // waives the flat url and signature checks below.
    auto& entries = m.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      auto read = read_platform_entry(entry, "platforms." + key);
      if (!read) return std::unexpected(read.error());
      entries.emplace(key, std::move(*read));
    }
  }

  // Read even when "platforms" makes them unused: a broken address is a broken manifest.
  if (const auto* url = present(manifest, "url")) {
    auto read = read_url(*url, "url");
    if (!read) return std::unexpected(read.error());
    m.url = std::move(*read);
  }
  if (const auto* signature = present(manifest, "signature")) {
    auto text = read_string(*signature, "signature");
    if (!text) return std::unexpected(text.error());
    m.signature = std::move(*text);
  }

  // The flat url and signature are required only without platforms. The url is checked first, so a
  // manifest missing both reports k_url_not_set.
  if (!m.platforms) {
    if (!m.url) return fail(std::string(k_url_not_set));
    if (!m.signature) return fail(std::string(k_signature_not_set));
  }
  return m;
}

}  // namespace shell::updater
