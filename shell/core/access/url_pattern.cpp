#include "shell/core/access/url_pattern.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace shell {

namespace {

using Component = UrlPattern::Component;

constexpr std::array<std::string_view, 8> k_component_names = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

// The port a browser leaves out of an address because the scheme implies it.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

void lower_ascii(std::string& text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
}

// The first character of `set` in `text` at or after `from` that no "\" escapes.
std::size_t find_unescaped(std::string_view text, std::size_t from, std::string_view set) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (set.find(text[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

std::size_t rfind_unescaped(std::string_view text, char wanted) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == wanted) found = i;
  }
  return found;
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string url_part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(u, which, &value, 0) == CURLUE_OK && value != nullptr) out = value;
  curl_free(value);
  return out;
}

}  // namespace

std::optional<UrlComponents> UrlComponents::split(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlComponents parts{
      .protocol = url_part(u.get(), CURLUPART_SCHEME),
      .username = url_part(u.get(), CURLUPART_USER),
      .password = url_part(u.get(), CURLUPART_PASSWORD),
      .hostname = url_part(u.get(), CURLUPART_HOST),
      .port = url_part(u.get(), CURLUPART_PORT),
      .pathname = url_part(u.get(), CURLUPART_PATH),
      .search = url_part(u.get(), CURLUPART_QUERY),
      .hash = url_part(u.get(), CURLUPART_FRAGMENT),
  };
  lower_ascii(parts.protocol);
  lower_ascii(parts.hostname);
  if (parts.port == default_port(parts.protocol)) parts.port.clear();
  return parts;
}

bool UrlPattern::ComponentPattern::matches(std::string_view value) const {
  // Greedy matching that lets the latest "*" take one more character after a mismatch; the
  // literal runs between wildcards make a deeper backtrack unnecessary.
  std::size_t part = 0;
  std::size_t pos = 0;
  std::size_t star_part = std::string_view::npos;
  std::size_t star_pos = 0;
  while (true) {
    if (part < parts.size()) {
      const Part& p = parts[part];
      if (p.wildcard) {
        if (part + 1 == parts.size()) return true;
        star_part = part++;
        star_pos = pos;
        continue;
      }
      if (value.substr(pos).starts_with(p.literal)) {
        pos += p.literal.size();
        ++part;
        continue;
      }
    } else if (pos == value.size()) {
      return true;
    }
    if (star_part == std::string_view::npos || star_pos >= value.size()) return false;
    part = star_part + 1;
    pos = ++star_pos;
  }
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto error = [&](std::string what) {
    return fail("invalid URL pattern \"" + std::string(text) + "\": " + what);
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) return error("it ends with an escape character");
      ++i;
      continue;
    }
    if (c == '(' || c == ')' || c == '{' || c == '}') {
      return error(std::string("groups (\"") + c + "\") are not supported");
    }
    if (c == '*' && i + 1 < text.size() && (text[i + 1] == '?' || text[i + 1] == '+')) {
      return error("modifiers after \"*\" are not supported");
    }
  }

  std::array<std::optional<std::string>, 8> given;
  auto set = [&](Component which, std::string_view value) {
    given[static_cast<std::size_t>(which)] = std::string(value);
  };

  // Without a base address a pattern must name its scheme.
  const std::size_t colon = find_unescaped(text, 0, ":/?#@");
  if (colon == std::string_view::npos || colon == 0 || text[colon] != ':') {
    return error("it has no scheme");
  }
  set(Component::protocol, text.substr(0, colon));

  std::size_t rest = colon + 1;
  if (text.substr(rest).starts_with("//")) {
    const std::size_t start = rest + 2;
    std::size_t end = find_unescaped(text, start, "/?#");
    if (end == std::string_view::npos) end = text.size();
    std::string_view authority = text.substr(start, end - start);

    std::string_view host_port = authority;
    if (std::size_t at = rfind_unescaped(authority, '@'); at != std::string_view::npos) {
      std::string_view user_info = authority.substr(0, at);
      host_port = authority.substr(at + 1);
      if (std::size_t sep = find_unescaped(user_info, 0, ":"); sep != std::string_view::npos) {
        set(Component::username, user_info.substr(0, sep));
        set(Component::password, user_info.substr(sep + 1));
      } else {
        set(Component::username, user_info);
      }
    }

    std::size_t port_sep = std::string_view::npos;
    if (host_port.starts_with('[')) {
      std::size_t close = host_port.find(']');
      if (close == std::string_view::npos) return error("an IPv6 host is not closed with \"]\"");
      if (close + 1 < host_port.size() && host_port[close + 1] != ':') {
        return error("unexpected text after the IPv6 host");
      }
      if (close + 1 < host_port.size()) port_sep = close + 1;
    } else {
      port_sep = find_unescaped(host_port, 0, ":");
    }
    set(Component::hostname, host_port.substr(0, port_sep));
    if (port_sep != std::string_view::npos) set(Component::port, host_port.substr(port_sep + 1));
    rest = end;
  } else if (rest < text.size()) {
    // An address without an authority ("mailto:*") has an empty host.
    set(Component::hostname, "");
  }

  if (rest < text.size()) {
    std::size_t end = find_unescaped(text, rest, "?#");
    if (end == std::string_view::npos) end = text.size();
    if (end > rest) set(Component::pathname, text.substr(rest, end - rest));
    rest = end;
  }
  if (rest < text.size() && text[rest] == '?') {
    std::size_t end = find_unescaped(text, rest + 1, "#");
    if (end == std::string_view::npos) end = text.size();
    set(Component::search, text.substr(rest + 1, end - rest - 1));
    rest = end;
  }
  if (rest < text.size() && text[rest] == '#') set(Component::hash, text.substr(rest + 1));

  // What the text leaves out matches anything, and so does an empty or "/" path and an empty
  // query or fragment: "http://localhost:*" admits every page of that host on any port.
  auto& path = given[static_cast<std::size_t>(Component::pathname)];
  if (path && (path->empty() || *path == "/")) path.reset();
  for (Component which : {Component::search, Component::hash}) {
    auto& value = given[static_cast<std::size_t>(which)];
    if (value && value->empty()) value.reset();
  }

  UrlPattern pattern;
  pattern.source_ = std::string(text);
  for (std::size_t i = 0; i < given.size(); ++i) {
    const auto which = static_cast<Component>(i);
    const std::string_view name = k_component_names[i];
    ComponentPattern& out = pattern.components_[i];
    out.text = given[i].value_or("*");
    const bool bracketed_host = which == Component::hostname && out.text.starts_with('[');

    for (std::size_t j = 0; j < out.text.size(); ++j) {
      char c = out.text[j];
      if (c == '*') {
        if (out.parts.empty() || !out.parts.back().wildcard) out.parts.push_back({true, {}});
        continue;
      }
      if (c == '\\' && j + 1 < out.text.size()) {
        c = out.text[++j];
      } else if (c == ':' && !bracketed_host && j + 1 < out.text.size() && is_name_start(out.text[j + 1])) {
        return error("named groups are not supported (in the " + std::string(name) + ")");
      } else if (which == Component::protocol &&
                 !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
        return error("the scheme holds \"" + std::string(1, c) + "\"");
      } else if (which == Component::port && !(c >= '0' && c <= '9')) {
        return error("the port holds \"" + std::string(1, c) + "\"");
      } else if (which == Component::hostname &&
                 (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\' || c == '@')) {
        return error("the host holds an invalid character");
      }
      if (which == Component::protocol || which == Component::hostname) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (out.parts.empty() || out.parts.back().wildcard) out.parts.push_back({false, {}});
      out.parts.back().literal.push_back(c);
    }
    if (which == Component::protocol || which == Component::hostname) lower_ascii(out.text);
  }

  // A literal port is kept the way addresses are reported: without the scheme's default.
  ComponentPattern& port = pattern.components_[static_cast<std::size_t>(Component::port)];
  const ComponentPattern& protocol = pattern.components_[static_cast<std::size_t>(Component::protocol)];
  if (port.parts.size() == 1 && !port.parts[0].wildcard) {
    const std::string& digits = port.parts[0].literal;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) {
      return error("the port is out of range");
    }
    if (protocol.parts.size() == 1 && !protocol.parts[0].wildcard &&
        digits == default_port(protocol.parts[0].literal)) {
      port.text.clear();
      port.parts.clear();
    }
  }
  return pattern;
}

bool UrlPattern::matches(const UrlComponents& url) const {
  const std::string* values[] = {&url.protocol, &url.username, &url.password, &url.hostname,
                                 &url.port,     &url.pathname, &url.search,   &url.hash};
  for (std::size_t i = 0; i < components_.size(); ++i) {
    if (!components_[i].matches(*values[i])) return false;
  }
  return true;
}

bool UrlPattern::matches(std::string_view url) const {
  auto parts = UrlComponents::split(url);
  return parts && matches(*parts);
}

}  // namespace shell
