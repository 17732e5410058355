#include "shell/core/access/url_pattern.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "shell/core/base/curl_handles.h"

namespace shell {

namespace {

using Component = UrlPattern::Component;

constexpr std::size_t k_components = 8;

constexpr std::array<std::string_view, k_components> k_component_names = {
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};

std::size_t index_of(Component which) { return static_cast<std::size_t>(which); }

// The port a browser leaves out of an address because the scheme implies it.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

constexpr std::array<std::string_view, 6> k_special_schemes = {"ftp", "file", "http", "https", "ws", "wss"};

// What a host name never holds.
constexpr std::string_view k_forbidden_host = " #/:<>?@[\\]^|";

bool is_special(std::string_view scheme) {
  return std::find(k_special_schemes.begin(), k_special_schemes.end(), scheme) != k_special_schemes.end();
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void lower_ascii(std::string& text) { std::transform(text.begin(), text.end(), text.begin(), lower); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_control_or_space(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F;
}

// The first character of a group name after ":" (identifier start; any non-ASCII byte counts,
// since a pattern that holds one is refused either way).
bool is_name_start(char c) { return is_alpha(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80; }

// The characters a browser percent-encodes in each part of an address, beside the bytes that
// are not printable ASCII, which it always encodes.
enum class Encode { opaque_path, path, query, special_query, fragment, userinfo };

bool needs_encoding(char c, Encode set) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7F) return true;
  const std::string_view fragment = " \"<>`";
  const std::string_view query = " \"#<>";
  const std::string_view path = " \"#<>?`{}";
  const std::string_view userinfo = " \"#<>?`{}/:;=@[\\]^|";
  switch (set) {
    case Encode::opaque_path: return false;
    case Encode::path: return path.find(c) != std::string_view::npos;
    case Encode::query: return query.find(c) != std::string_view::npos;
    case Encode::special_query: return c == '\'' || query.find(c) != std::string_view::npos;
    case Encode::fragment: return fragment.find(c) != std::string_view::npos;
    case Encode::userinfo: return userinfo.find(c) != std::string_view::npos;
  }
  return false;
}

std::string percent_encode(std::string_view text, Encode set) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!needs_encoding(c, set)) {
      out.push_back(c);
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(k_hex[u >> 4]);
    out.push_back(k_hex[u & 0xF]);
  }
  return out;
}

// A "." or ".." path segment, also written with "%2e": a browser removes these from a path.
bool is_dot_segment(std::string_view segment) {
  std::size_t dots = 0;
  for (std::size_t i = 0; i < segment.size();) {
    if (segment[i] == '.') {
      ++i;
    } else if (segment.substr(i, 3) == "%2e" || segment.substr(i, 3) == "%2E") {
      i += 3;
    } else {
      return false;
    }
    ++dots;
  }
  return dots == 1 || dots == 2;
}

// Whether a run of path text holds a dot segment: the piece after each "/" is one segment.
bool has_dot_segment(std::string_view run) {
  for (std::size_t slash = run.find('/'); slash != std::string_view::npos; slash = run.find('/', slash + 1)) {
    std::size_t end = run.find('/', slash + 1);
    if (end == std::string_view::npos) end = run.size();
    if (is_dot_segment(run.substr(slash + 1, end - slash - 1))) return true;
  }
  return false;
}

std::string url_part(CURLU* u, CURLUPart which) { return curl_url_part(u, which).value_or(""); }

// ---- Splitting a constructor string into its components ----
//
// The text is read as the standard's tokens (in its lenient form): an escaped character, a named
// group (":" followed by a name), "*", a modifier ("?" or "+") and single characters. A separator
// (the ":" after the scheme, "@", "/", "?", "#", "[", "]") counts only as a plain or escaped
// character, so "data\:foobar" names a scheme while "data:foobar" is one path with a named group,
// and "?" after "*" modifies the wildcard instead of starting the query. The components keep their
// text as written, escapes included; `compile_component` reads them.

enum class TokenType { character, escaped, name, asterisk, modifier, end };

struct Token {
  TokenType type;
  std::size_t index;  // where the token starts in the text
  char value;         // the character (for an escape: the escaped one)
};

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      tokens.push_back({TokenType::escaped, i, text[i + 1]});
      i += 2;
    } else if (c == ':' && i + 1 < text.size() && is_name_start(text[i + 1])) {
      std::size_t end = i + 2;
      while (end < text.size() && (is_name_start(text[end]) || is_digit(text[end]))) ++end;
      tokens.push_back({TokenType::name, i, ':'});
      i = end;
    } else {
      const TokenType type = c == '*'                 ? TokenType::asterisk
                             : (c == '?' || c == '+') ? TokenType::modifier
                                                      : TokenType::character;
      tokens.push_back({type, i, c});
      ++i;
    }
  }
  tokens.push_back({TokenType::end, text.size(), '\0'});
  return tokens;
}

enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

std::optional<Component> component_of(State state) {
  switch (state) {
    case State::protocol: return Component::protocol;
    case State::username: return Component::username;
    case State::password: return Component::password;
    case State::hostname: return Component::hostname;
    case State::port: return Component::port;
    case State::pathname: return Component::pathname;
    case State::search: return Component::search;
    case State::hash: return Component::hash;
    default: return std::nullopt;
  }
}

using Given = std::array<std::optional<std::string>, k_components>;

class ConstructorParser {
 public:
  explicit ConstructorParser(std::string_view text) : text_(text), tokens_(tokenize(text)) {}

  // `special_scheme` tells whether a compiled protocol pattern matches a special scheme; it is
  // asked once the scheme is known, because a special scheme takes an authority without "//".
  template <typename SpecialScheme>
  Given parse(SpecialScheme&& special_scheme) {
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::end) {
        if (state_ == State::init) {
          // No scheme: the text is a path, query or fragment of its own.
          rewind();
          if (is_plain(index_, '#')) {
            change_state(State::hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else {
            change_state(State::pathname, 0);
          }
          index_ += increment_;
          continue;
        }
        if (state_ == State::authority) {
          rewind_and_set(State::hostname);
          index_ += increment_;
          continue;
        }
        change_state(State::done, 0);
        break;
      }
      step(special_scheme);
      index_ += increment_;
    }
    // A pattern that names a host but no port means the scheme's default port.
    if (given_[index_of(Component::hostname)] && !given_[index_of(Component::port)]) {
      given_[index_of(Component::port)] = "";
    }
    return given_;
  }

 private:
  template <typename SpecialScheme>
  void step(SpecialScheme& special_scheme) {
    switch (state_) {
      case State::init:
        if (is_plain(index_, ':')) rewind_and_set(State::protocol);
        break;
      case State::protocol:
        if (is_plain(index_, ':')) {
          special_ = special_scheme(component_text());
          State next = State::pathname;
          std::size_t skip = 1;
          if (is_plain(index_ + 1, '/') && is_plain(index_ + 2, '/')) {
            next = State::authority;
            skip = 3;
          } else if (special_) {
            next = State::authority;
          }
          change_state(next, skip);
        }
        break;
      case State::authority:
        if (is_plain(index_, '@')) {
          rewind_and_set(State::username);
        } else if (is_plain(index_, '/') || is_search_prefix() || is_plain(index_, '#')) {
          rewind_and_set(State::hostname);
        }
        break;
      case State::username:
        if (is_plain(index_, ':')) {
          change_state(State::password, 1);
        } else if (is_plain(index_, '@')) {
          change_state(State::hostname, 1);
        }
        break;
      case State::password:
        if (is_plain(index_, '@')) change_state(State::hostname, 1);
        break;
      case State::hostname:
        if (is_plain(index_, '[')) {
          ++ipv6_depth_;
        } else if (is_plain(index_, ']')) {
          if (ipv6_depth_ > 0) --ipv6_depth_;
        } else if (is_plain(index_, ':') && ipv6_depth_ == 0) {
          change_state(State::port, 1);
        } else if (is_plain(index_, '/')) {
          change_state(State::pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::search, 1);
        } else if (is_plain(index_, '#')) {
          change_state(State::hash, 1);
        }
        break;
      case State::port:
        if (is_plain(index_, '/')) {
          change_state(State::pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::search, 1);
        } else if (is_plain(index_, '#')) {
          change_state(State::hash, 1);
        }
        break;
      case State::pathname:
        if (is_search_prefix()) {
          change_state(State::search, 1);
        } else if (is_plain(index_, '#')) {
          change_state(State::hash, 1);
        }
        break;
      case State::search:
        if (is_plain(index_, '#')) change_state(State::hash, 1);
        break;
      case State::hash:
      case State::done: break;
    }
  }

  // The token at `index` is `value` written as a plain or escaped character.
  bool is_plain(std::size_t index, char value) const {
    if (index >= tokens_.size()) return false;
    const Token& token = tokens_[index];
    return (token.type == TokenType::character || token.type == TokenType::escaped) && token.value == value;
  }

  // "?" starts the query unless it modifies the wildcard or group just before it.
  bool is_search_prefix() const {
    if (is_plain(index_, '?')) return true;
    const Token& token = tokens_[index_];
    if (token.type != TokenType::modifier || token.value != '?') return false;
    if (index_ == 0) return true;
    const TokenType previous = tokens_[index_ - 1].type;
    return previous != TokenType::name && previous != TokenType::asterisk;
  }

  std::string component_text() const {
    const std::size_t from = tokens_[component_start_].index;
    const std::size_t to = tokens_[std::min(index_, tokens_.size() - 1)].index;
    return std::string(text_.substr(from, to - from));
  }

  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }

  void rewind_and_set(State state) {
    rewind();
    state_ = state;
  }

  void set_if_missing(Component which, std::string value) {
    auto& slot = given_[index_of(which)];
    if (!slot) slot = std::move(value);
  }

  void change_state(State next, std::size_t skip) {
    if (auto which = component_of(state_)) given_[index_of(*which)] = component_text();
    if (state_ != State::init && next != State::done) {
      const bool before_host = state_ == State::protocol || state_ == State::authority || state_ == State::username ||
                               state_ == State::password;
      const bool before_path = before_host || state_ == State::hostname || state_ == State::port;
      if (before_host &&
          (next == State::port || next == State::pathname || next == State::search || next == State::hash)) {
        set_if_missing(Component::hostname, "");
      }
      if (before_path && (next == State::search || next == State::hash)) {
        set_if_missing(Component::pathname, special_ ? "/" : "");
      }
      if ((before_path || state_ == State::pathname) && next == State::hash) {
        set_if_missing(Component::search, "");
      }
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  Given given_;
  State state_ = State::init;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  std::size_t component_start_ = 0;
  std::size_t ipv6_depth_ = 0;
  bool special_ = false;
};

}  // namespace

std::optional<UrlComponents> UrlComponents::split(std::string_view url) {
  for (char c : url) {
    if (is_control_or_space(c)) return std::nullopt;
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  std::string scheme(url.substr(0, colon));
  for (char c : scheme) {
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  lower_ascii(scheme);
  std::string_view rest = url.substr(colon + 1);
  const bool special = is_special(scheme);

  // An address without an authority ("data:foobar", "mailto:x"): the rest is an opaque path.
  if (!special && !rest.starts_with("//")) {
    UrlComponents parts;
    parts.protocol = scheme;
    std::size_t end = rest.find_first_of("?#");
    parts.pathname = percent_encode(rest.substr(0, end), Encode::opaque_path);
    if (end != std::string_view::npos && rest[end] == '?') {
      std::size_t hash = rest.find('#', end);
      parts.search =
          percent_encode(rest.substr(end + 1, hash == std::string_view::npos ? hash : hash - end - 1), Encode::query);
      end = hash;
    }
    if (end != std::string_view::npos) parts.hash = percent_encode(rest.substr(end + 1), Encode::fragment);
    return parts;
  }

  if (special && url.find('\\') != std::string_view::npos) return std::nullopt;
  // A special scheme reads an authority whether or not "//" follows it ("https:host/").
  std::string text(url);
  if (special && scheme != "file") {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    text = scheme + "://" + std::string(rest);
  }

  CurlUrl u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlComponents parts{
      .protocol = scheme,
      .username = percent_encode(url_part(u.get(), CURLUPART_USER), Encode::userinfo),
      .password = percent_encode(url_part(u.get(), CURLUPART_PASSWORD), Encode::userinfo),
      .hostname = url_part(u.get(), CURLUPART_HOST),
      .port = url_part(u.get(), CURLUPART_PORT),
      .pathname = percent_encode(url_part(u.get(), CURLUPART_PATH), Encode::path),
      .search = percent_encode(url_part(u.get(), CURLUPART_QUERY), special ? Encode::special_query : Encode::query),
      .hash = percent_encode(url_part(u.get(), CURLUPART_FRAGMENT), Encode::fragment),
  };
  // A browser reports an IPv6 host in hexadecimal form and refuses the other hosts that hold
  // these characters.
  const bool ipv6 = parts.hostname.starts_with('[');
  for (std::size_t i = 0; i < parts.hostname.size(); ++i) {
    const char c = parts.hostname[i];
    const bool bracket = ipv6 && (i == 0 || i + 1 == parts.hostname.size());
    if (static_cast<unsigned char>(c) >= 0x80 ||
        (ipv6 ? !(bracket || is_hex(c) || c == ':') : k_forbidden_host.find(c) != std::string_view::npos)) {
      return std::nullopt;
    }
  }
  if (has_dot_segment(parts.pathname)) return std::nullopt;
  // The path of a special scheme's address always starts with "/" ("file:a" is "file:///a").
  if (special && !parts.pathname.starts_with('/')) parts.pathname.insert(0, 1, '/');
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

namespace {

// Reads one component's text into literal runs and wildcards. What the standard reads as a group
// or a modifier is refused, and so is what it refuses: a ":" that starts no named group, a "?" or
// "+" that follows nothing it could modify.
Result<std::vector<std::pair<bool, std::string>>> read_component(std::string_view text, std::string_view name) {
  auto error = [&](const std::string& what) { return fail(what + " (in the " + std::string(name) + ")"); };
  std::vector<std::pair<bool, std::string>> parts;  // (wildcard, literal)
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '*') {
      if (i + 1 < text.size() && (text[i + 1] == '?' || text[i + 1] == '+' || text[i + 1] == '*')) {
        return error(std::string("modifiers (\"*") + text[i + 1] + "\") are not supported");
      }
      parts.emplace_back(true, std::string());
      continue;
    }
    if (c == ':') {
      if (i + 1 < text.size() && is_name_start(text[i + 1])) return error("named groups are not supported");
      return error("a \":\" that starts no named group must be escaped as \"\\:\"");
    }
    if (c == '?' || c == '+') return error(std::string("a \"") + c + "\" follows nothing it could modify");
    if (c == '\\') {
      if (i + 1 == text.size()) return error("it ends with an escape character");
      c = text[++i];
    }
    if (parts.empty() || parts.back().first) parts.emplace_back(false, std::string());
    parts.back().second.push_back(c);
  }
  return parts;
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto error = [&](const std::string& what) {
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
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return error("it holds a control character");
  }

  // The protocol's own pattern, read as soon as the scheme is known: a pattern whose scheme may
  // be a special one ("https", "*") takes an authority even without "//".
  std::optional<Error> protocol_error;
  auto special_scheme = [&](const std::string& protocol_text) {
    auto parts = read_component(protocol_text, "protocol");
    if (!parts) {
      protocol_error = parts.error();
      return false;
    }
    ComponentPattern pattern;
    for (auto& [wildcard, literal] : *parts) {
      lower_ascii(literal);
      pattern.parts.push_back({wildcard, literal});
    }
    return std::any_of(k_special_schemes.begin(), k_special_schemes.end(),
                       [&](std::string_view scheme) { return pattern.matches(scheme); });
  };
  Given given = ConstructorParser(text).parse(special_scheme);
  if (protocol_error) return error(protocol_error->message);
  // Without a base address a pattern must name its scheme.
  if (!given[index_of(Component::protocol)]) return error("it has no scheme");

  // The Part's widening: an empty or "/" path and an empty query or fragment match anything,
  // as does a component the text leaves out; "http://localhost:*" admits every page of that
  // host on any port.
  auto& path = given[index_of(Component::pathname)];
  if (path && (path->empty() || *path == "/")) path.reset();
  for (Component which : {Component::search, Component::hash}) {
    auto& value = given[index_of(which)];
    if (value && value->empty()) value.reset();
  }

  UrlPattern pattern;
  pattern.source_ = std::string(text);
  std::string protocol_literal;  // the scheme when the protocol is one literal run
  bool special = false;
  for (std::size_t i = 0; i < k_components; ++i) {
    const auto which = static_cast<Component>(i);
    const std::string_view name = k_component_names[i];
    ComponentPattern& out = pattern.components_[i];
    out.text = given[i].value_or("*");
    if (which == Component::protocol || which == Component::hostname) lower_ascii(out.text);

    auto parts = read_component(out.text, name);
    if (!parts) return error(parts.error().message);
    const bool ipv6 = which == Component::hostname && (out.text.starts_with('[') || out.text.starts_with("\\["));
    for (std::size_t p = 0; p < parts->size(); ++p) {
      auto& [wildcard, literal] = (*parts)[p];
      if (wildcard) {
        out.parts.push_back({true, {}});
        continue;
      }
      switch (which) {
        case Component::protocol:
          for (char c : literal) {
            if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
              return error("the scheme holds \"" + std::string(1, c) + "\"");
            }
          }
          if (p == 0 && !is_alpha(literal.front())) return error("the scheme does not start with a letter");
          break;
        case Component::username:
        case Component::password: literal = percent_encode(literal, Encode::userinfo); break;
        case Component::hostname:
          for (char c : literal) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80) return error("the host is not written in ASCII (use its \"xn--\" form)");
            const bool refused = ipv6 ? !(is_hex(c) || c == ':' || c == '[' || c == ']')
                                      : k_forbidden_host.find(c) != std::string_view::npos;
            if (refused) {
              return error("the host holds \"" + std::string(1, c) + "\"");
            }
          }
          break;
        case Component::port:
          for (char c : literal) {
            if (!is_digit(c)) return error("the port holds \"" + std::string(1, c) + "\"");
          }
          break;
        case Component::pathname:
          // A special scheme's address never holds these segments; the standard would remove
          // them from the pattern too, which this compiler does not try.
          if (special && has_dot_segment(literal)) {
            return error("the path holds a \".\" or \"..\" segment, which an address never has");
          }
          literal = percent_encode(literal, special ? Encode::path : Encode::opaque_path);
          break;
        case Component::search: literal = percent_encode(literal, Encode::query); break;
        case Component::hash: literal = percent_encode(literal, Encode::fragment); break;
      }
      out.parts.push_back({false, std::move(literal)});
    }
    if (which == Component::protocol) {
      if (out.parts.size() == 1 && !out.parts[0].wildcard) protocol_literal = out.parts[0].literal;
      special = std::any_of(k_special_schemes.begin(), k_special_schemes.end(),
                            [&](std::string_view scheme) { return out.matches(scheme); });
    }
  }

  // A literal port is kept the way addresses are reported: as a plain number, without the
  // scheme's default.
  ComponentPattern& port = pattern.components_[index_of(Component::port)];
  if (port.parts.size() == 1 && !port.parts[0].wildcard) {
    const std::string& digits = port.parts[0].literal;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) {
      return error("the port is out of range");
    }
    port.text = std::to_string(value);
    if (port.text == default_port(protocol_literal)) port.text.clear();
    port.parts.clear();
    if (!port.text.empty()) port.parts.push_back({false, port.text});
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
