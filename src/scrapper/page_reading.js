// The in-page reading of many elements: the body of one WebDriver Execute
// Script call (the driver wraps it in a function; `arguments` are the call's
// arguments). Embedded in the program at build time.
//
// Arguments:
//   0  "css" or "xpath"
//   1  the selector WebDriver searched with
//   2  how many elements WebDriver found
//   3  start, 4 end: the range of them to read, by number
//   5  the reads, each {css, kind: "text" | "prop" | "attr", name}
//
// The answer protocol (page_reading.cpp decodes it, and nothing else):
//   null       nothing was read: the search in the page finds another number
//              of elements, or the page has replaced a built-in the reading
//              needs
//   otherwise  [elements, cells]: the elements the search finds in the range
//              (the caller compares every one with what WebDriver found, as
//              element references, which cost far less to send back than to
//              send in), and one cell per element of the range and read,
//              element by element:
//     "text"     the reading
//     null       the attribute is absent
//     0          nothing inside matched `css` (or it is no valid selector)
//     1          read this element through WebDriver
//     [element]  read that element (the one `css` found inside) through WebDriver
//
// A text follows the visible-text algorithm of ChromeDriver's "Get Element
// Text": the element's tree is walked; block boxes start and end lines, <br>
// ends one, table cells end in a space; a text node counts only when its
// parent element is shown, with U+200B, U+200E and U+200F removed, its white
// space collapsed or kept as the parent's white-space says and its case
// changed as text-transform says; every line is trimmed (except non-breaking
// spaces), and non-breaking spaces become spaces at the end. Whether an
// element is shown is decided here only where it is certain (display,
// visibility, opacity, size, and no ancestor's overflow that could clip it,
// with <body>'s overflow counting as the viewport's while <html>'s is
// visible); anything else throws FALLBACK and the element is read through
// WebDriver. An attribute is the attribute as written, "true" for a present
// one of the driver's boolean names. A property is read as the driver reads
// it: the element's own property, whatever the page made of it.
//
// The page's own scripts may have replaced any built-in object, method or
// getter, and a form's named controls shadow the form's own properties. So
// every built-in the reading calls is taken from its prototype once, at the
// start, and checked to be the browser's own (its source text is
// "function NAME() { [native code] }"): a replaced one ends the call with
// null, and the elements are read through WebDriver. Lists are objects
// without a prototype, so no replaced Array method or setter is met. A form
// whose controls' names shadow a built-in property is read through WebDriver:
// the driver's own reading meets the shadowing controls, and nothing here can
// tell what it makes of them.
'use strict';

var how = arguments[0], selector = arguments[1], count = arguments[2], start = arguments[3], end = arguments[4];
var reads = arguments[5];
var FALLBACK = {__proto__: null};
var REPLACED = {__proto__: null};

// ---- the browser's own built-ins --------------------------------------------

var FP = Function.prototype;
var fnCall = FP.call, fnBind = FP.bind, fnToString = FP.toString;
if (typeof fnCall !== 'function' || typeof fnBind !== 'function' || typeof fnToString !== 'function') return null;
if (fnToString.call(fnToString) !== 'function toString() { [native code] }' ||
    fnToString.call(fnCall) !== 'function call() { [native code] }' ||
    fnToString.call(fnBind) !== 'function bind() { [native code] }') return null;
// uncurry(f)(self, a, b) is f.call(self, a, b), through the browser's own call.
var uncurry = fnBind.bind(fnCall);
var sourceOf = uncurry(fnToString);

function isNative(f, name) {
  return typeof f === 'function' && sourceOf(f) === 'function ' + name + '() { [native code] }';
}
function native(f, name) {
  if (!isNative(f, name)) throw REPLACED;
  return f;
}

var ObjectCtor = ({}).constructor;
var ownDescriptor = native(ObjectCtor.getOwnPropertyDescriptor, 'getOwnPropertyDescriptor');
var prototypeOf = native(ObjectCtor.getPrototypeOf, 'getPrototypeOf');

// A getter or method of a prototype, checked and uncurried.
function getter(proto, name) {
  var d = ownDescriptor(proto, name);
  if (!d || !isNative(d.get, 'get ' + name)) throw REPLACED;
  return uncurry(d.get);
}
function method(proto, name, shownName) {
  var d = ownDescriptor(proto, name);
  if (!d || !isNative(d.value, shownName || name)) throw REPLACED;
  return uncurry(d.value);
}
function prototypeOfClass(ctor, name) { return native(ctor, name).prototype; }
// The words of a text split at single spaces, without the page's built-ins.
function words(text) {
  var out = list(), word = '';
  for (var i = 0; i <= text.length; i++) {
    if (i === text.length || text[i] === ' ') { add(out, word); word = ''; }
    else word += text[i];
  }
  return out;
}

var B;
try {
  var W = window;
  var NodeP = prototypeOfClass(W.Node, 'Node'), ElementP = prototypeOfClass(W.Element, 'Element');
  var DocumentP = prototypeOfClass(W.Document, 'Document'), RectP = prototypeOfClass(W.DOMRectReadOnly, 'DOMRectReadOnly');
  var NodeListP = prototypeOfClass(W.NodeList, 'NodeList'), CollectionP = prototypeOfClass(W.HTMLCollection, 'HTMLCollection');
  var StyleP = prototypeOfClass(W.CSSStyleDeclaration, 'CSSStyleDeclaration');
  var XPathP = prototypeOfClass(W.XPathResult, 'XPathResult');
  var FormP = prototypeOfClass(W.HTMLFormElement, 'HTMLFormElement');
  var DetailsP = prototypeOfClass(W.HTMLDetailsElement, 'HTMLDetailsElement');
  var MapCtor = native(W.Map, 'Map'), MapP = MapCtor.prototype;
  var ArrayCtor = native(W.Array, 'Array');
  var StringP = prototypeOf('');
  var RegExpP = prototypeOf(/x/);
  var SymbolCtor = native(W.Symbol, 'Symbol');
  // String.prototype.replace with a regular expression goes through these.
  method(RegExpP, 'exec');
  method(RegExpP, SymbolCtor.replace, '[Symbol.replace]');
  var flagNames = ['flags', 'global', 'ignoreCase', 'multiline', 'dotAll', 'unicode', 'unicodeSets', 'sticky',
    'hasIndices'];
  for (var f = 0; f < flagNames.length; f++) if (ownDescriptor(RegExpP, flagNames[f])) getter(RegExpP, flagNames[f]);
  var windowGetter = function (name) { return getter(W, name); };
  // What WebDriver's own reading may use besides: a page that has replaced
  // any of these may read differently through WebDriver, so nothing is read
  // here then.
  var HTMLElementP = prototypeOfClass(W.HTMLElement, 'HTMLElement');
  var watched = [
    [W, 'Object Array String Number Boolean Map Set WeakMap RegExp Symbol Error TypeError getComputedStyle ' +
      'parseInt parseFloat isNaN isFinite'],
    [ObjectCtor, 'keys getOwnPropertyDescriptor getOwnPropertyNames getPrototypeOf defineProperty create assign'],
    [ObjectCtor.prototype, 'hasOwnProperty toString valueOf'],
    [FP, 'apply call bind toString'],
    [ArrayCtor, 'isArray from'],
    [ArrayCtor.prototype, 'push pop shift unshift slice splice concat join indexOf lastIndexOf map forEach filter ' +
      'some every reduce sort reverse includes toString'],
    [StringP, 'replace replaceAll split slice substring substr indexOf lastIndexOf trim trimStart trimEnd ' +
      'toUpperCase toLowerCase charAt charCodeAt startsWith endsWith includes match search concat normalize ' +
      'toString valueOf'],
    [RegExpP, 'exec test toString'],
    [MapP, 'get set has delete'],
    [W.JSON, 'stringify parse'],
    [W.Math, 'min max floor ceil round abs'],
    [NodeP, 'childNodes firstChild lastChild nextSibling previousSibling parentNode parentElement nodeType ' +
      'nodeName nodeValue ownerDocument textContent contains getRootNode'],
    [ElementP, 'tagName localName namespaceURI getAttribute getAttributeNode hasAttribute getBoundingClientRect ' +
      'getClientRects querySelector querySelectorAll shadowRoot assignedSlot children scrollLeft scrollTop ' +
      'scrollWidth scrollHeight clientWidth clientHeight previousElementSibling nextElementSibling'],
    [HTMLElementP, 'offsetWidth offsetHeight offsetParent offsetTop offsetLeft hidden innerText'],
    [DocumentP, 'documentElement body defaultView evaluate querySelectorAll getElementById scrollingElement'],
    [StyleP, 'getPropertyValue'],
  ];
  for (var w = 0; w < watched.length; w++) {
    var names = words(watched[w][1]);
    for (var n = 0; n < names.length; n++) {
      var d = ownDescriptor(watched[w][0], names[n]);
      if (!d) throw REPLACED;
      if (d.get) getter(watched[w][0], names[n]);
      else if (typeof d.value === 'function') method(watched[w][0], names[n]);
    }
  }
  B = {
    __proto__: null,
    firstChild: getter(NodeP, 'firstChild'), nextSibling: getter(NodeP, 'nextSibling'),
    parentNode: getter(NodeP, 'parentNode'), parentElement: getter(NodeP, 'parentElement'),
    nodeType: getter(NodeP, 'nodeType'), nodeValue: getter(NodeP, 'nodeValue'),
    rootNode: method(NodeP, 'getRootNode'),
    localName: getter(ElementP, 'localName'), namespaceURI: getter(ElementP, 'namespaceURI'),
    shadowRoot: getter(ElementP, 'shadowRoot'), previousElementSibling: getter(ElementP, 'previousElementSibling'),
    clientWidth: getter(ElementP, 'clientWidth'), clientHeight: getter(ElementP, 'clientHeight'),
    scrollLeft: getter(ElementP, 'scrollLeft'), scrollTop: getter(ElementP, 'scrollTop'),
    getAttribute: method(ElementP, 'getAttribute'), rect: method(ElementP, 'getBoundingClientRect'),
    querySelector: method(ElementP, 'querySelector'), querySelectorAllIn: method(ElementP, 'querySelectorAll'),
    left: getter(RectP, 'left'), top: getter(RectP, 'top'), right: getter(RectP, 'right'),
    bottom: getter(RectP, 'bottom'),
    documentElement: getter(DocumentP, 'documentElement'), body: getter(DocumentP, 'body'),
    scrollingElement: getter(DocumentP, 'scrollingElement'),
    querySelectorAll: method(DocumentP, 'querySelectorAll'), evaluate: method(DocumentP, 'evaluate'),
    listLength: getter(NodeListP, 'length'), listItem: method(NodeListP, 'item'),
    collectionLength: getter(CollectionP, 'length'), collectionItem: method(CollectionP, 'item'),
    snapshotLength: getter(XPathP, 'snapshotLength'), snapshotItem: method(XPathP, 'snapshotItem'),
    formElements: getter(FormP, 'elements'), detailsOpen: getter(DetailsP, 'open'),
    computedStyle: uncurry(native(W.getComputedStyle, 'getComputedStyle')),
    propertyValue: method(StyleP, 'getPropertyValue'),
    innerWidth: windowGetter('innerWidth'), innerHeight: windowGetter('innerHeight'),
    mapGet: method(MapP, 'get'), mapSet: method(MapP, 'set'), mapHas: method(MapP, 'has'),
    arrayFrom: method(ArrayCtor, 'from'),
    replace: method(StringP, 'replace'), slice: method(StringP, 'slice'),
    toUpperCase: method(StringP, 'toUpperCase'), toLowerCase: method(StringP, 'toLowerCase'),
    test: method(RegExpP, 'test'),
  };
} catch (err) {
  if (err === REPLACED) return null;
  throw err;
}

// ---- small tools without the page's built-ins ---------------------------------

function list() { return {__proto__: null, length: 0}; }
function add(l, v) { l[l.length] = v; l.length++; }
function last(l) { return l.length ? l[l.length - 1] : ''; }
function setOf(names) {
  var s = {__proto__: null};
  for (var i = 0; i < names.length; i++) s[names[i]] = true;
  return s;
}
function newMap() { return new MapCtor(); }
function cached(map, key, compute) {
  if (B.mapHas(map, key)) return B.mapGet(map, key);
  var value = compute(key);
  B.mapSet(map, key, value);
  return value;
}
function endsWithSpace(s) { return s.length > 0 && s[s.length - 1] === ' '; }
function blank(s) { return B.test(/^[\s\xa0]*$/, s); }
function trim(s) { return B.replace(s, /^[^\S\xa0]+|[^\S\xa0]+$/g, ''); }

var HTML_NS = 'http://www.w3.org/1999/xhtml';
var INLINE = setOf(['inline', 'inline-block', 'inline-table', 'none', 'table-cell', 'table-column',
  'table-column-group']);
var WHITE_SPACE = setOf(['normal', 'nowrap', 'pre', 'pre-wrap', 'pre-line']);
var UNSURE_TAGS = setOf(['option', 'optgroup', 'select', 'datalist', 'map', 'area', 'img', 'input', 'textarea',
  'button', 'iframe', 'frame', 'frameset', 'object', 'embed', 'video', 'audio', 'canvas', 'slot', 'content',
  'template', 'dialog', 'meter', 'progress', 'html']);
// The attribute names ChromeDriver answers "true" for when present.
var BOOLEAN_ATTRIBUTES = setOf(['allowfullscreen', 'allowpaymentrequest', 'allowusermedia', 'async', 'autofocus',
  'autoplay', 'checked', 'compact', 'complete', 'controls', 'declare', 'default', 'defaultchecked',
  'defaultselected', 'defer', 'disabled', 'ended', 'formnovalidate', 'hidden', 'indeterminate',
  'iscontenteditable', 'ismap', 'itemscope', 'loop', 'multiple', 'muted', 'nohref', 'nomodule', 'noresize',
  'noshade', 'novalidate', 'nowrap', 'open', 'paused', 'playsinline', 'pubdate', 'readonly', 'required',
  'reversed', 'scoped', 'seamless', 'seeking', 'selected', 'truespeed', 'typemustmatch', 'willvalidate']);
var EPS = 1;
var doc = document, root = B.documentElement(doc), body = B.body(doc);
var styles = newMap(), shownCache = newMap(), displayedCache = newMap(), opacityCache = newMap();
var shadowingForms = newMap();

function computeStyle(e) { return B.computedStyle(W, e); }
function style(e) { return cached(styles, e, computeStyle); }
function css(e, name) { return B.propertyValue(style(e), name); }
function isHtml(e) { return B.namespaceURI(e) === HTML_NS; }
function tagOf(e) { return B.localName(e); }
function rectOf(e) {
  var r = B.rect(e);
  var left = B.left(r), top = B.top(r), right = B.right(r), bottom = B.bottom(r);
  return {__proto__: null, left: left, top: top, right: right, bottom: bottom, width: right - left,
    height: bottom - top};
}
function min(a, b) { return a < b ? a : b; }

// ---- forms whose controls shadow the form's own properties --------------------

function shadows(form, name) { return name !== null && name !== '' && name in FormP; }
function shadowingForm(e) {
  if (tagOf(e) !== 'form' || !isHtml(e)) return false;
  return cached(shadowingForms, e, function (form) {
    var controls = B.formElements(form), n = B.collectionLength(controls), i, c;
    for (i = 0; i < n; i++) {
      c = B.collectionItem(controls, i);
      if (shadows(form, B.getAttribute(c, 'name')) || shadows(form, B.getAttribute(c, 'id'))) return true;
    }
    var images = B.querySelectorAllIn(form, 'img');
    n = B.listLength(images);
    for (i = 0; i < n; i++) {
      c = B.listItem(images, i);
      if (shadows(form, B.getAttribute(c, 'name')) || shadows(form, B.getAttribute(c, 'id'))) return true;
    }
    return false;
  });
}

// ---- whether an element is shown -----------------------------------------------

function displayed(e) {
  return cached(displayedCache, e, function () {
    if (css(e, 'display') === 'none') return false;
    var cv = css(e, 'content-visibility');
    if (cv && cv !== 'visible') throw FALLBACK;
    var parent = B.parentNode(e);
    if (!parent) return false;
    var type = B.nodeType(parent);
    if (type === 9) return true;
    if (type !== 1) throw FALLBACK;
    if (tagOf(parent) === 'details' && isHtml(parent) && !B.detailsOpen(parent) && tagOf(e) !== 'summary') return false;
    return displayed(parent);
  });
}

function opacity(e) {
  return cached(opacityCache, e, function () {
    var s = css(e, 'opacity');
    var o = s ? +s : 1;
    var parent = B.parentElement(e);
    if (parent) o = o * opacity(parent);
    return o;
  });
}

function positiveSize(e) {
  var r = rectOf(e);
  if (r.height > 0 && r.width > 0) return true;
  if (!isHtml(e)) throw FALLBACK;
  if (css(e, 'overflow') === 'hidden') return false;
  for (var k = B.firstChild(e); k; k = B.nextSibling(k)) {
    var type = B.nodeType(k);
    if (type === 3) return true;
    if (type === 1 && positiveSize(k)) return true;
  }
  return false;
}

// True when no ancestor's overflow can hide the element; FALLBACK when that
// cannot be told for sure. As in WebDriver's rules, <body>'s overflow is the
// viewport's while <html>'s overflow is visible, so <body> clips nothing then.
function clearOfOverflow(e) {
  var region = rectOf(e);
  var fixed = css(e, 'position') === 'fixed';
  var rootVisible = css(root, 'overflow') === 'visible';
  for (var a = B.parentElement(e); a && a !== root; a = B.parentElement(a)) {
    if (css(a, 'position') === 'fixed') fixed = true;
    if (a === body && rootVisible) continue;
    if (css(a, 'overflow-x') === 'visible' && css(a, 'overflow-y') === 'visible') continue;
    var r = rectOf(a);
    if (!(r.width > 0 && r.height > 0)) throw FALLBACK;
    if (region.right < r.left + EPS || region.bottom < r.top + EPS ||
        region.left >= r.right - EPS || region.top >= r.bottom - EPS) throw FALLBACK;
  }
  var ox, oy;
  if (rootVisible && body) { ox = css(body, 'overflow-x'); oy = css(body, 'overflow-y'); }
  else { ox = css(root, 'overflow-x'); oy = css(root, 'overflow-y'); }
  if (ox === 'visible') ox = 'auto';
  if (oy === 'visible') oy = 'auto';
  var scroller = B.scrollingElement(doc);
  var sx = scroller ? B.scrollLeft(scroller) : 0, sy = scroller ? B.scrollTop(scroller) : 0;
  if (region.right < EPS && (ox === 'hidden' || region.right < -sx + EPS)) throw FALLBACK;
  if (region.bottom < EPS && (oy === 'hidden' || region.bottom < -sy + EPS)) throw FALLBACK;
  if (ox === 'hidden' || oy === 'hidden' || fixed) {
    var vw = min(min(B.clientWidth(root), body ? B.clientWidth(body) : B.clientWidth(root)), B.innerWidth(W));
    var vh = min(min(B.clientHeight(root), body ? B.clientHeight(body) : B.clientHeight(root)), B.innerHeight(W));
    if ((ox === 'hidden' || fixed) && (region.left >= vw - EPS || region.right < EPS)) throw FALLBACK;
    if ((oy === 'hidden' || fixed) && (region.top >= vh - EPS || region.bottom < EPS)) throw FALLBACK;
  }
  return true;
}

function shown(e) {
  return cached(shownCache, e, function () {
    if (!isHtml(e)) throw FALLBACK;
    var tag = tagOf(e);
    if (tag === 'body') return true;
    if (UNSURE_TAGS[tag]) throw FALLBACK;
    if (tag === 'noscript') return false;
    var v = css(e, 'visibility');
    if (v === 'hidden' || v === 'collapse') return false;
    if (!displayed(e)) return false;
    if (opacity(e) === 0) return false;
    if (!positiveSize(e)) return false;
    return clearOfOverflow(e);
  });
}

// ---- the visible text --------------------------------------------------------------

function appendText(node, lines, whiteSpace, transform) {
  // ChromeDriver drops these three; any other such mark is left to it.
  var text = B.replace(B.nodeValue(node), /[\u200b\u200e\u200f]/g, '');
  if (B.test(/[\u200c\u200d\u2028-\u202e\u2060-\u2064\ufeff\f\v]/, text)) throw FALLBACK;
  text = B.replace(text, /(\r\n|\r|\n)/g, '\n');
  if (whiteSpace === 'normal' || whiteSpace === 'nowrap') text = B.replace(text, /\n/g, ' ');
  if (whiteSpace === 'pre' || whiteSpace === 'pre-wrap') text = B.replace(text, /[ \t]/g, '\xa0');
  else text = B.replace(text, /[ \t]+/g, ' ');
  if (transform === 'uppercase') text = B.toUpperCase(text);
  else if (transform === 'lowercase') text = B.toLowerCase(text);
  var line = lines.length ? lines[lines.length - 1] : '';
  if (lines.length) lines.length--;
  if (endsWithSpace(line) && text[0] === ' ') text = B.slice(text, 1);
  add(lines, line + text);
}

function appendElement(e, lines) {
  if (B.shadowRoot(e)) throw FALLBACK;
  if (shadowingForm(e)) throw FALLBACK;
  var tag = isHtml(e) ? tagOf(e) : '';
  if (tag === 'br') { add(lines, ''); return; }
  var isTd = tag === 'td';
  var display = css(e, 'display');
  var isBlock = !isTd && !INLINE[display];
  var prev = B.previousElementSibling(e);
  if (prev && css(prev, 'display') === 'run-in') throw FALLBACK;
  if (isBlock && !blank(last(lines))) add(lines, '');
  var k, hasText = false;
  for (k = B.firstChild(e); k; k = B.nextSibling(k)) if (B.nodeType(k) === 3) { hasText = true; break; }
  var isShown = hasText && shown(e);
  var whiteSpace = null, transform = null;
  if (isShown) {
    whiteSpace = css(e, 'white-space');
    transform = css(e, 'text-transform');
    if (!WHITE_SPACE[whiteSpace]) throw FALLBACK;
    if (transform !== 'none' && transform !== 'uppercase' && transform !== 'lowercase') throw FALLBACK;
  }
  for (k = B.firstChild(e); k; k = B.nextSibling(k)) {
    var type = B.nodeType(k);
    if (type === 3) { if (isShown) appendText(k, lines, whiteSpace, transform); }
    else if (type === 1) appendElement(k, lines);
    else if (type !== 8 && type !== 7) throw FALLBACK;
  }
  var line = last(lines);
  if ((isTd || display === 'table-cell') && line && !endsWithSpace(line)) lines[lines.length - 1] = line + ' ';
  if (isBlock && display !== 'run-in' && !blank(line)) add(lines, '');
}

function visibleText(e) {
  if (B.rootNode(e) !== doc) throw FALLBACK;
  for (var p = B.parentNode(e); p && B.nodeType(p) === 1; p = B.parentNode(p)) {
    if (B.shadowRoot(p) || shadowingForm(p)) throw FALLBACK;
  }
  var lines = list();
  add(lines, '');
  appendElement(e, lines);
  var text = '';
  for (var i = 0; i < lines.length; i++) text += (i ? '\n' : '') + trim(lines[i]);
  return B.replace(trim(text), /\xa0/g, ' ');
}

// ---- attributes and properties -------------------------------------------------------

function attribute(e, name) {
  if (shadowingForm(e)) throw FALLBACK;
  var value = B.getAttribute(e, name);
  if (value === null) return null;
  if (BOOLEAN_ATTRIBUTES[B.toLowerCase(name)]) {
    if (!isHtml(e)) throw FALLBACK;
    return 'true';
  }
  return value;
}

function read(e, r) {
  if (r.kind === 'text') return visibleText(e);
  if (r.kind === 'attr') return attribute(e, r.name);
  // As WebDriver's Get Element Property reads it.
  var v = e[r.name];
  if (typeof v !== 'string') throw FALLBACK;
  return v;
}

// ---- the list, then every read of every element ----------------------------------------

var found, total;
try {
  if (how === 'xpath') {
    found = B.evaluate(doc, selector, doc, null, 7 /* ORDERED_NODE_SNAPSHOT_TYPE */, null);
    total = B.snapshotLength(found);
  } else {
    found = B.querySelectorAll(doc, selector);
    total = B.listLength(found);
  }
} catch (err) {
  return null;
}
if (total !== count || count === 0 || !(start >= 0 && start < end && end <= total)) return null;
var elements = list();
for (var g = start; g < end; g++) {
  var item = how === 'xpath' ? B.snapshotItem(found, g) : B.listItem(found, g);
  if (!item || B.nodeType(item) !== 1) return null;
  add(elements, item);
}
var out = list();
try {
  for (var i = 0; i < elements.length; i++) {
    for (var j = 0; j < reads.length; j++) {
      var r = reads[j], target = elements[i];
      if (r.css) {
        try { target = B.querySelector(target, r.css); } catch (err) { target = null; }
        if (!target) { add(out, 0); continue; }
      }
      try { add(out, read(target, r)); }
      catch (err) {
        if (err === REPLACED) throw err;
        add(out, r.css ? [target] : 1);
      }
    }
  }
} catch (err) {
  if (err === REPLACED) return null;
  throw err;
}
return [B.arrayFrom(ArrayCtor, elements), B.arrayFrom(ArrayCtor, out)];
