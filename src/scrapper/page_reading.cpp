#include "scrapper/page_reading.hpp"

#include <algorithm>
#include <atomic>

namespace quenvart::scrapper::extraction {

using platform::ElementRef;
using platform::WebDriverError;

namespace {

std::atomic<ElementReading> g_reading{ElementReading::InPage};

// Arguments: locator ("css" or "xpath"), selector, the number of elements
// WebDriver found, the first and the last of them, the range [start, end) to
// read, and the reads ({css, kind: "text" | "prop" | "attr", name}).
// Returns null when the page no longer holds the same list; otherwise one
// entry per element and read: a text, null (absent attribute), 0 (no element
// inside matched), 1 (read this element through WebDriver) or [element] (read
// that element, found inside, through WebDriver).
//
// The text follows the visible-text algorithm of ChromeDriver's "Get Element
// Text": the element's tree is walked; block boxes start and end lines, <br>
// ends one, table cells end in a space; a text node counts only when its
// parent element is shown, with its white space collapsed or kept as the
// parent's white-space says and its case changed as text-transform says;
// every line is trimmed (except non-breaking spaces), and non-breaking spaces
// become spaces at the end. Whether an element is shown is decided here only
// where it is certain (display, visibility, opacity, size, and no ancestor's
// overflow that could clip it); anything else throws FALLBACK and the element
// is read through WebDriver.
const char* const kScript = R"JS(
var how = arguments[0], selector = arguments[1], count = arguments[2], first = arguments[3], last = arguments[4];
var start = arguments[5], end = arguments[6], reads = arguments[7];
var FALLBACK = {};
var HTML_NS = 'http://www.w3.org/1999/xhtml';
var INLINE = ['inline', 'inline-block', 'inline-table', 'none', 'table-cell', 'table-column', 'table-column-group'];
var WHITE_SPACE = ['normal', 'nowrap', 'pre', 'pre-wrap', 'pre-line'];
var UNSURE_TAGS = ['OPTION', 'OPTGROUP', 'SELECT', 'DATALIST', 'MAP', 'AREA', 'IMG', 'INPUT', 'TEXTAREA', 'BUTTON',
  'IFRAME', 'FRAME', 'FRAMESET', 'OBJECT', 'EMBED', 'VIDEO', 'AUDIO', 'CANVAS', 'SLOT', 'CONTENT', 'TEMPLATE',
  'DIALOG', 'METER', 'PROGRESS', 'HTML'];
var BOOLEAN_ATTRIBUTES = ['allowfullscreen', 'allowpaymentrequest', 'allowusermedia', 'async', 'autofocus',
  'autoplay', 'checked', 'compact', 'complete', 'controls', 'declare', 'default', 'defaultchecked',
  'defaultselected', 'defer', 'disabled', 'ended', 'formnovalidate', 'hidden', 'indeterminate',
  'iscontenteditable', 'ismap', 'itemscope', 'loop', 'multiple', 'muted', 'nohref', 'nomodule', 'noresize',
  'noshade', 'novalidate', 'nowrap', 'open', 'paused', 'playsinline', 'pubdate', 'readonly', 'required',
  'reversed', 'scoped', 'seamless', 'seeking', 'selected', 'truespeed', 'typemustmatch', 'willvalidate'];
var EPS = 1;
var doc = document, root = doc.documentElement, body = doc.body;
var styles = new Map(), shownCache = new Map(), displayedCache = new Map(), opacityCache = new Map();

function style(e) {
  var s = styles.get(e);
  if (!s) { s = getComputedStyle(e); styles.set(e, s); }
  return s;
}
function tagOf(e) { return String(e.tagName).toUpperCase(); }
function rectOf(e) {
  var r = e.getBoundingClientRect();
  return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.right - r.left, height: r.bottom - r.top};
}
function blank(s) { return /^[\s\xa0]*$/.test(s); }
function trim(s) { return s.replace(/^[^\S\xa0]+|[^\S\xa0]+$/g, ''); }

function displayed(e) {
  if (displayedCache.has(e)) return displayedCache.get(e);
  var result;
  var s = style(e);
  if (s.display === 'none') result = false;
  else if (s.contentVisibility && s.contentVisibility !== 'visible') throw FALLBACK;
  else {
    var parent = e.parentNode;
    if (!parent) result = false;
    else if (parent.nodeType === 9) result = true;
    else if (parent.nodeType !== 1) throw FALLBACK;
    else if (tagOf(parent) === 'DETAILS' && !parent.open && tagOf(e) !== 'SUMMARY') result = false;
    else result = displayed(parent);
  }
  displayedCache.set(e, result);
  return result;
}

function opacity(e) {
  if (opacityCache.has(e)) return opacityCache.get(e);
  var s = style(e).opacity;
  var o = s ? Number(s) : 1;
  if (e.parentElement) o = o * opacity(e.parentElement);
  opacityCache.set(e, o);
  return o;
}

function positiveSize(e) {
  var r = rectOf(e);
  if (r.height > 0 && r.width > 0) return true;
  if (e.namespaceURI !== HTML_NS) throw FALLBACK;
  if (style(e).overflow === 'hidden') return false;
  var kids = e.childNodes;
  for (var i = 0; i < kids.length; i++) {
    if (kids[i].nodeType === 3) return true;
    if (kids[i].nodeType === 1 && positiveSize(kids[i])) return true;
  }
  return false;
}

// True when no ancestor's overflow can hide the element; FALLBACK when that
// cannot be told for sure.
function clearOfOverflow(e) {
  var region = rectOf(e);
  var fixed = style(e).position === 'fixed';
  for (var a = e.parentElement; a && a !== root; a = a.parentElement) {
    var s = style(a);
    if (s.position === 'fixed') fixed = true;
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    var r = rectOf(a);
    if (!(r.width > 0 && r.height > 0)) throw FALLBACK;
    if (region.right < r.left + EPS || region.bottom < r.top + EPS ||
        region.left >= r.right - EPS || region.top >= r.bottom - EPS) throw FALLBACK;
  }
  var rs = style(root), ox, oy;
  if (rs.overflow === 'visible' && body) { ox = style(body).overflowX; oy = style(body).overflowY; }
  else { ox = rs.overflowX; oy = rs.overflowY; }
  if (ox === 'visible') ox = 'auto';
  if (oy === 'visible') oy = 'auto';
  var sx = window.pageXOffset || 0, sy = window.pageYOffset || 0;
  if (region.right < EPS && (ox === 'hidden' || region.right < -sx + EPS)) throw FALLBACK;
  if (region.bottom < EPS && (oy === 'hidden' || region.bottom < -sy + EPS)) throw FALLBACK;
  if (ox === 'hidden' || oy === 'hidden' || fixed) {
    var vw = Math.min(root.clientWidth, body ? body.clientWidth : root.clientWidth, window.innerWidth);
    var vh = Math.min(root.clientHeight, body ? body.clientHeight : root.clientHeight, window.innerHeight);
    if ((ox === 'hidden' || fixed) && (region.left >= vw - EPS || region.right < EPS)) throw FALLBACK;
    if ((oy === 'hidden' || fixed) && (region.top >= vh - EPS || region.bottom < EPS)) throw FALLBACK;
  }
  return true;
}

function shown(e) {
  if (shownCache.has(e)) return shownCache.get(e);
  var result;
  var tag = tagOf(e);
  if (e.namespaceURI !== HTML_NS) throw FALLBACK;
  if (tag === 'BODY') result = true;
  else if (UNSURE_TAGS.indexOf(tag) >= 0) throw FALLBACK;
  else if (tag === 'NOSCRIPT') result = false;
  else {
    var v = style(e).visibility;
    if (v === 'hidden' || v === 'collapse') result = false;
    else if (!displayed(e)) result = false;
    else if (opacity(e) === 0) result = false;
    else if (!positiveSize(e)) result = false;
    else result = clearOfOverflow(e);
  }
  shownCache.set(e, result);
  return result;
}

function appendText(node, lines, whiteSpace, transform) {
  var text = node.nodeValue;
  if (/[\u200b-\u200f\u2028-\u202e\u2060-\u2064\ufeff\f\v]/.test(text)) throw FALLBACK;
  text = text.replace(/(\r\n|\r|\n)/g, '\n');
  if (whiteSpace === 'normal' || whiteSpace === 'nowrap') text = text.replace(/\n/g, ' ');
  if (whiteSpace === 'pre' || whiteSpace === 'pre-wrap') text = text.replace(/[ \t]/g, '\xa0');
  else text = text.replace(/[ \t]+/g, ' ');
  if (transform === 'uppercase') text = text.toUpperCase();
  else if (transform === 'lowercase') text = text.toLowerCase();
  var line = lines.pop() || '';
  if (line.endsWith(' ') && text.startsWith(' ')) text = text.substr(1);
  lines.push(line + text);
}

function appendElement(e, lines) {
  if (e.shadowRoot) throw FALLBACK;
  var tag = tagOf(e);
  if (tag === 'BR') { lines.push(''); return; }
  var isTd = tag === 'TD';
  var display = style(e).display;
  var isBlock = !isTd && INLINE.indexOf(display) < 0;
  var prev = e.previousElementSibling;
  if (prev && style(prev).display === 'run-in') throw FALLBACK;
  if (isBlock && !blank(lines[lines.length - 1] || '')) lines.push('');
  var kids = e.childNodes, hasText = false, i;
  for (i = 0; i < kids.length; i++) if (kids[i].nodeType === 3) { hasText = true; break; }
  var isShown = hasText && shown(e);
  var whiteSpace = null, transform = null;
  if (isShown) {
    whiteSpace = style(e).whiteSpace;
    transform = style(e).textTransform;
    if (WHITE_SPACE.indexOf(whiteSpace) < 0) throw FALLBACK;
    if (transform !== 'none' && transform !== 'uppercase' && transform !== 'lowercase') throw FALLBACK;
  }
  for (i = 0; i < kids.length; i++) {
    var k = kids[i];
    if (k.nodeType === 3) { if (isShown) appendText(k, lines, whiteSpace, transform); }
    else if (k.nodeType === 1) appendElement(k, lines);
    else if (k.nodeType !== 8 && k.nodeType !== 7) throw FALLBACK;
  }
  var line = lines[lines.length - 1] || '';
  if ((isTd || display === 'table-cell') && line && !line.endsWith(' ')) lines[lines.length - 1] += ' ';
  if (isBlock && display !== 'run-in' && !blank(line)) lines.push('');
}

function visibleText(e) {
  if (e.getRootNode() !== doc) throw FALLBACK;
  for (var p = e.parentNode; p && p.nodeType === 1; p = p.parentNode) if (p.shadowRoot) throw FALLBACK;
  var lines = [''];
  appendElement(e, lines);
  return trim(lines.map(trim).join('\n')).replace(/\xa0/g, ' ');
}

function attribute(e, name) {
  var value = e.getAttribute(name);
  if (value === null) return null;
  var lower = name.toLowerCase();
  if (BOOLEAN_ATTRIBUTES.indexOf(lower) >= 0) {
    if (e.namespaceURI !== HTML_NS) throw FALLBACK;
    return 'true';
  }
  if (value === '') throw FALLBACK;
  return value;
}

function read(e, r) {
  if (r.kind === 'text') return visibleText(e);
  if (r.kind === 'attr') return attribute(e, r.name);
  var v = e[r.name];
  if (typeof v !== 'string') throw FALLBACK;
  return v;
}

var elements;
if (how === 'xpath') {
  var snap = document.evaluate(selector, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  elements = [];
  for (var n = 0; n < snap.snapshotLength; n++) elements.push(snap.snapshotItem(n));
} else {
  elements = document.querySelectorAll(selector);
}
if (elements.length !== count || count === 0 || elements[0] !== first || elements[count - 1] !== last) return null;
var out = [];
for (var i = start; i < end; i++) {
  if (elements[i].nodeType !== 1) return null;
  for (var j = 0; j < reads.length; j++) {
    var r = reads[j], target = elements[i];
    if (r.css) {
      try { target = target.querySelector(r.css); } catch (err) { target = null; }
      if (!target) { out.push(0); continue; }
    }
    try { out.push(read(target, r)); }
    catch (err) { out.push(r.css ? [target] : 1); }
  }
}
return out;
)JS";

}  // namespace

void set_element_reading(ElementReading mode) { g_reading = mode; }
ElementReading element_reading() { return g_reading.load(); }

const std::string& page_reading_script() {
  static const std::string script(kScript);
  return script;
}

namespace {

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
// Cells per script call: keeps each answer to a few hundred kilobytes.
constexpr std::size_t kCellsPerCall = 4000;

const char* kind_name(PageRead::Kind kind) {
  switch (kind) {
    case PageRead::Kind::Text: return "text";
    case PageRead::Kind::Property: return "prop";
    case PageRead::Kind::Attribute: return "attr";
  }
  return "text";
}

// One entry of the script's answer as a cell.
PageCell cell_of(const json& v, const PageRead& read, const ElementRef& element) {
  PageCell cell;
  if (v.is_string()) {
    cell.state = PageCell::State::Value;
    cell.value = v.get<std::string>();
  } else if (v.is_null()) {
    // Only an attribute can be absent; anything else goes the described way.
    cell.state = read.kind == PageRead::Kind::Attribute ? PageCell::State::Absent : PageCell::State::Unread;
  } else if (v.is_number_integer() && v.get<int>() == 0 && !read.child_css.empty()) {
    cell.state = PageCell::State::NoChild;
  } else if (v.is_number_integer() && v.get<int>() == 1 && read.child_css.empty()) {
    cell.state = PageCell::State::ByElement;
    cell.element = element;
  } else if (v.is_array() && v.size() == 1 && v[0].is_object() && v[0].contains(kElementKey) &&
             v[0][kElementKey].is_string() && !read.child_css.empty()) {
    cell.state = PageCell::State::ByElement;
    cell.element = ElementRef{v[0][kElementKey].get<std::string>()};
  }
  return cell;
}

}  // namespace

std::vector<PageCell> read_in_page(platform::WebDriverSession& session, platform::Locator locator,
                                   const std::string& selector, const std::vector<ElementRef>& elements,
                                   const std::vector<PageRead>& reads) {
  std::vector<PageCell> cells(elements.size() * reads.size());
  if (cells.empty()) return cells;
  json read_args = json::array();
  for (const auto& r : reads) read_args.push_back({{"css", r.child_css}, {"kind", kind_name(r.kind)}, {"name", r.name}});
  const std::size_t per_call = std::max<std::size_t>(1, kCellsPerCall / reads.size());
  for (std::size_t start = 0; start < elements.size(); start += per_call) {
    const std::size_t end = std::min(elements.size(), start + per_call);
    json args = json::array({locator == platform::Locator::XPath ? "xpath" : "css", selector, elements.size(),
                             elements.front().to_json(), elements.back().to_json(), start, end, read_args});
    json answer;
    try {
      answer = session.execute_script(page_reading_script(), args);
    } catch (const WebDriverError& e) {
      if (e.lost()) throw;
      continue;  // this part stays Unread
    }
    if (!answer.is_array() || answer.size() != (end - start) * reads.size()) continue;
    for (std::size_t i = start; i < end; ++i) {
      for (std::size_t j = 0; j < reads.size(); ++j) {
        cells[i * reads.size() + j] = cell_of(answer[(i - start) * reads.size() + j], reads[j], elements[i]);
      }
    }
  }
  return cells;
}

}  // namespace quenvart::scrapper::extraction
