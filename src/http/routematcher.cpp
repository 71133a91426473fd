/*
 * Routes requests by comparing path segments with parsed patterns and picking the most specific
 * match. Routes of a router and its groups all lie in the root's table, while a group keeps its
 * own middleware and a pointer to its parent. The first request freezes the root: handlers are
 * composed with their groups' middleware, and later calls to use, handle or mount throw. From then
 * on serve runs the root's middleware around dispatch, which scans the table and calls the winner,
 * and a mount passes the rest of the path to its own router. PatternSet reuses the same parsing
 * and matching for a plain yes or no.
 */
#include "http/routematcher.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace movantra::http {

namespace {

// The numbers rank how specific a segment is, lower being better. They form a route's score,
// compared from left to right, so changing their order changes which route wins.
enum class Kind { Static = 0, Affixed = 1, Param = 2, CatchAll = 3 };

// One piece of a pattern between slashes. "v{ver}.zip" becomes Affixed with text "v", name "ver"
// and suffix ".zip".
struct Segment {
  Kind kind = Kind::Static;
  std::string text;  // the static text, or the text before the parameter
  std::string suffix;
  std::string name;
};

// "/" -> {""}, "/a/b" -> {"a", "b"}, "/a/" -> {"a", ""}.
std::vector<std::string_view> splitPath(std::string_view path) {
  // The pieces are views into path, which must outlive them. The list is never empty, and a
  // trailing slash adds an empty last piece, so "/a" and "/a/" are different paths.
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::vector<Segment> parsePattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/')
    throw std::invalid_argument("router: pattern must begin with '/': " + std::string(pattern));
  auto parts = splitPath(pattern);
  std::vector<Segment> segs;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    Segment s;
    // Just a segment that is "*" alone catches all; in "a*" the star is ordinary text.
    if (p == "*") {
      if (i + 1 != parts.size())
        throw std::invalid_argument("router: '*' must end the pattern: " + std::string(pattern));
      s.kind = Kind::CatchAll;
      s.name = "*";
    } else if (auto open = p.find('{'); open != std::string_view::npos) {
      auto close = p.find('}', open);
      // npos is the largest value, so the comparison with close holds only when a second '{'
      // stands before the '}'.
      if (close == std::string_view::npos || p.find('{', open + 1) < close ||
          p.find('{', close) != std::string_view::npos)
        throw std::invalid_argument("router: one {name} per segment: " + std::string(pattern));
      s.text = std::string(p.substr(0, open));
      s.name = std::string(p.substr(open + 1, close - open - 1));
      s.suffix = std::string(p.substr(close + 1));
      if (s.name.empty() || s.name.find(':') != std::string::npos)
        throw std::invalid_argument("router: bad parameter in " + std::string(pattern));
      s.kind = (s.text.empty() && s.suffix.empty()) ? Kind::Param : Kind::Affixed;
    } else {
      s.text = std::string(p);
    }
    segs.push_back(std::move(s));
  }
  return segs;
}

}  // namespace

struct Router::Route {
  std::string method;  // "" = any
  std::string pattern;
  std::vector<Segment> segs;
  bool isMount = false;
  std::string prefix;  // mounts: the prefix without a trailing slash ("" for "/")
  std::string reported;  // mounts: what is added to the route pattern
  Handler raw;
  std::shared_ptr<Router> sub;  // mounts: the router below the prefix
  // A plain pointer: the group stays alive through the groups list of its parent.
  Router* owner = nullptr;  // the group that registered it, or null
  // raw wrapped in the middleware of the owning groups; empty until freeze fills it.
  Handler composed;
  std::vector<int> score;
  // Whether the route serves path: a mount its prefix and everything below
  // it, any other route its pattern (collecting the parameters).
  bool serves(std::string_view path, const std::vector<std::string_view>& parts,
              std::vector<std::pair<std::string, std::string>>& params) const;
};

// Groups have an Impl of their own but use just mws, parent, root and groups of it. Routes,
// fallback handlers and the serving state are those of the root.
struct Router::Impl {
  std::vector<Middleware> mws;
  Router* parent = nullptr;  // set for groups
  Router* root = nullptr;    // the router that holds the routes (self unless a group)
  std::vector<std::shared_ptr<Router>> groups;
  std::vector<Route> routes;
  Handler notFound;
  Router* notFoundOwner = nullptr;
  Handler methodNotAllowed;
  std::once_flag frozen;
  std::atomic<bool> serving{false};
  Handler chainHead;
  Handler notFoundComposed;
};

Router::Router() : impl_(std::make_unique<Impl>()) { impl_->root = this; }
Router::~Router() = default;

namespace {
void checkNotServing(bool serving) {
  if (serving) throw std::logic_error("router: routes and middleware must be registered before serving");
}
}  // namespace

// Middleware of the root runs before matching, so it also sees requests that end in 404 or 405.
// Middleware of a group wraps that group's routes, including those registered before this call,
// because composing waits for freeze.
void Router::use(Middleware m) {
  checkNotServing(impl_->root->impl_->serving);
  impl_->mws.push_back(std::move(m));
}

void Router::handle(std::string_view method, std::string_view pattern, Handler h) {
  checkNotServing(impl_->root->impl_->serving);
  Route r;
  r.method = std::string(method);
  r.pattern = std::string(pattern);
  // Parsing throws on a bad pattern before anything is stored, so the table stays as it was.
  r.segs = parsePattern(pattern);
  for (const auto& s : r.segs) r.score.push_back(int(s.kind));
  r.raw = std::move(h);
  r.owner = impl_->root == this ? nullptr : this;
  impl_->root->impl_->routes.push_back(std::move(r));
}

void Router::mount(std::string_view prefix, std::shared_ptr<Router> sub) {
  checkNotServing(impl_->root->impl_->serving);
  std::string p(prefix);
  while (!p.empty() && p.back() == '/') p.pop_back();
  // Called for its checks alone; a prefix without a leading slash throws here.
  if (!p.empty()) parsePattern(p);
  Route r;
  r.isMount = true;
  r.prefix = p;
  r.pattern = p + "/*";
  r.reported = p;
  if (!p.empty())
    for (size_t i = 0; i < splitPath(p).size(); ++i) r.score.push_back(int(Kind::Static));
  // "/api/v1" scores {0, 0, 3} and "/api" scores {0, 3}, so the longer mount wins for "/api/v1/x",
  // and a static route "/api/v1/x" with {0, 0, 0} beats both.
  r.score.push_back(int(Kind::CatchAll));
  r.raw = [sub](Request& req, ResponseWriter& w) { sub->serve(req, w); };
  r.sub = sub;
  r.owner = impl_->root == this ? nullptr : this;
  impl_->root->impl_->routes.push_back(std::move(r));
}

// Wrapping the handler in a router lets dispatch and match treat both sorts of mount alike.
void Router::mount(std::string_view prefix, Handler h) {
  auto sub = std::make_shared<Router>();
  sub->any("/*", std::move(h));
  mount(prefix, sub);
}

std::shared_ptr<Router> Router::group() {
  auto g = std::make_shared<Router>();
  g->impl_->parent = this;
  // Replaces the self pointer set by the constructor, so registrations on the group go to the
  // root's table, however deep the group is nested.
  g->impl_->root = impl_->root;
  impl_->groups.push_back(g);
  return g;
}

void Router::notFound(Handler h) {
  auto& root = *impl_->root->impl_;
  root.notFound = std::move(h);
  root.notFoundOwner = impl_->root == this ? nullptr : this;
}

void Router::methodNotAllowed(Handler h) { impl_->root->impl_->methodNotAllowed = std::move(h); }

Handler Router::wrapInGroups(Handler h) const {
  // Goes from the inner group outwards, so an outer group's middleware wraps an inner one's. The
  // loop stops at the root, which has no parent; its middleware is applied once, in chainHead.
  for (const Router* g = this; g && g->impl_->parent; g = g->impl_->parent) h = chain(g->impl_->mws, std::move(h));
  return h;
}

void Router::freeze() {
  auto& im = *impl_;
  // Set first, so registration is refused while the handlers are composed. Requests then read the
  // route table without a lock, which relies on it no longer changing.
  im.serving = true;
  for (auto& r : im.routes) r.composed = r.owner ? r.owner->wrapInGroups(r.raw) : r.raw;
  Handler nf = im.notFound ? im.notFound : Handler(http::notFound);
  im.notFoundComposed = im.notFoundOwner ? im.notFoundOwner->wrapInGroups(nf) : nf;
  if (!im.methodNotAllowed) im.methodNotAllowed = [](Request&, ResponseWriter& w) { w.writeHeader(405); };
  im.chainHead = chain(im.mws, [this](Request& req, ResponseWriter& w) { dispatch(req, w); });
}

void Router::serve(Request& req, ResponseWriter& w) {
  if (impl_->root != this) return impl_->root->serve(req, w);
  // Parallel first requests wait here until one of them has finished freezing.
  std::call_once(impl_->frozen, [this] { freeze(); });
  impl_->chainHead(req, w);
}

Handler Router::handler() {
  // Needs a router held by a shared_ptr; the returned handler then keeps it alive.
  auto self = shared_from_this();
  return [self](Request& req, ResponseWriter& w) { self->serve(req, w); };
}

namespace {

// Appends to params while it goes, even when a later segment fails, so callers clear params before
// each try.
bool matchSegments(const std::vector<Segment>& segs, const std::vector<std::string_view>& path,
                   std::vector<std::pair<std::string, std::string>>& params) {
  bool catchAll = !segs.empty() && segs.back().kind == Kind::CatchAll;
  if (catchAll ? path.size() < segs.size() : path.size() != segs.size()) return false;
  for (size_t i = 0; i < segs.size(); ++i) {
    const auto& s = segs[i];
    std::string_view p = path[i];
    switch (s.kind) {
      case Kind::Static:
        if (p != s.text) return false;
        break;
      case Kind::Param:
      case Kind::Affixed:
        // A parameter is never empty: "v{n}.zip" refuses "v.zip", as 5 <= 1 + 4. The size test
        // also keeps the prefix and suffix from overlapping and the length below from wrapping
        // around.
        if (p.size() <= s.text.size() + s.suffix.size() || !p.starts_with(s.text) || !p.ends_with(s.suffix))
          return false;
        params.emplace_back(s.name, std::string(p.substr(s.text.size(), p.size() - s.text.size() - s.suffix.size())));
        break;
      case Kind::CatchAll: {
        std::string rest;
        for (size_t j = i; j < path.size(); ++j) {
          if (j > i) rest += '/';
          rest.append(path[j]);
        }
        params.emplace_back("*", std::move(rest));
        break;
      }
    }
  }
  return true;
}

}  // namespace

bool Router::Route::serves(std::string_view path, const std::vector<std::string_view>& parts,
                           std::vector<std::pair<std::string, std::string>>& params) const {
  // The slash test keeps "/api" from serving "/apix". The index is in range, since a path that
  // starts with the prefix and differs from it is longer.
  if (isMount) return prefix.empty() || path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/');
  return matchSegments(segs, parts, params);
}

struct PatternSet::Impl {
  std::vector<std::pair<std::string, std::vector<Segment>>> entries;
};

PatternSet::PatternSet() : impl_(std::make_unique<Impl>()) {}
PatternSet::~PatternSet() = default;
PatternSet::PatternSet(const PatternSet& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
PatternSet& PatternSet::operator=(const PatternSet& o) {
  // The copy is complete before the old entries are released, so a failed copy leaves this set
  // unchanged.
  if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
  return *this;
}

void PatternSet::add(std::string_view method, std::string_view pattern) {
  impl_->entries.emplace_back(std::string(method), parsePattern(pattern));
}

bool PatternSet::matches(std::string_view method, std::string_view path) const {
  auto segs = splitPath(path);
  std::vector<std::pair<std::string, std::string>> params;
  for (const auto& [m, pattern] : impl_->entries) {
    if (!m.empty() && m != method) continue;
    params.clear();
    if (matchSegments(pattern, segs, params)) return true;
  }
  return false;
}

// Finds the pattern dispatch would report, without running handlers or middleware. With "/api"
// mounted over "/users/{id}", "/api/users/7" gives "/api/users/{id}".
std::optional<std::string> Router::match(std::string_view method, std::string_view path) const {
  if (impl_->root != this) return impl_->root->match(method, path);
  auto segs = splitPath(path);
  std::vector<std::pair<std::string, std::string>> params;
  const Route* best = nullptr;
  for (const auto& r : impl_->routes) {
    params.clear();
    if (!r.serves(path, segs, params)) continue;
    if (!r.method.empty() && r.method != method) continue;
    // Strictly less, so among equal scores the route registered first wins, as in dispatch.
    if (!best || r.score < best->score) best = &r;
  }
  if (!best) return std::nullopt;
  if (!best->isMount) return best->pattern;
  std::string rest(path.substr(best->prefix.size()));
  auto below = best->sub->match(method, rest.empty() ? "/" : rest);
  // The choice of a mount is final: when its router has no match, no other route of this level is
  // tried.
  if (!below) return std::nullopt;
  return best->reported + *below;
}

void Router::dispatch(Request& req, ResponseWriter& w) {
  auto& im = *impl_;
  // An outer mount leaves the remaining path in routePath; it is empty when no mount has been
  // passed.
  std::string path = req.routePath.empty() ? req.path : req.routePath;
  auto segs = splitPath(path);
  const Route* best = nullptr;
  std::vector<std::pair<std::string, std::string>> bestParams, params;
  // the methods of the most specific patterns that matched
  std::vector<std::string> allowed;
  const std::vector<int>* allowedScore = nullptr;
  bool matched = false;
  for (const auto& r : im.routes) {
    params.clear();
    if (!r.serves(path, segs, params)) continue;
    matched = true;
    if (!r.method.empty() && r.method != req.method) {
      if (!allowedScore || r.score < *allowedScore) {
        allowed.clear();
        allowedScore = &r.score;
      }
      if (r.score == *allowedScore && std::find(allowed.begin(), allowed.end(), r.method) == allowed.end())
        allowed.push_back(r.method);
      // A pattern with the wrong method does not block a less specific one with the right method,
      // which can still become best.
      continue;
    }
    if (!best || r.score < best->score) {
      best = &r;
      bestParams = params;
    }
  }
  if (best) {
    for (auto& p : bestParams) req.pathParams.push_back(std::move(p));
    if (best->isMount) {
      req.routePattern += best->reported;
      std::string rest = path.substr(best->prefix.size());
      // An empty routePath would make the inner router start again from the full req.path, so the
      // bare prefix becomes "/".
      req.routePath = rest.empty() ? "/" : rest;
    } else {
      req.routePattern += best->pattern;
    }
    best->composed(req, w);
    return;
  }
  // Drops the prefixes that outer mounts have added, so an unmatched request reports no pattern.
  req.routePattern.clear();
  if (matched) {
    for (const auto& m : allowed) w.header().add("Allow", m);
    im.methodNotAllowed(req, w);
    return;
  }
  im.notFoundComposed(req, w);
}

}  // namespace movantra::http
