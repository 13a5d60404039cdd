// Writes the application context as a C++ source: the front end's build
// output as a table of Brotli-compressed files, the application configuration,
// the resolved capability of the main window and the default window icon.
//
//   quenvart_gen_context --config <conf.json> --capabilities <dir> --permissions <manifest.json>
//                        --dist <front-end build folder> --icons <icons folder> --out <file.cpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::cerr << "quenvart_gen_context: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

json read_json(const fs::path& p) {
  try {
    return json::parse(read_file(p));
  } catch (const json::exception& e) {
    die(p.string() + ": " + e.what());
  }
}

std::string brotli(const std::string& data) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(out_size);
  return out;
}

// A C string literal holding any bytes.
std::string c_string(const std::string& s) {
  std::string out = "\"";
  int col = 0;
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c >= 0x20 && c < 0x7f && c != '?') out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
    if (++col >= 120) {
      out += "\"\n\"";
      col = 0;
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 32 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

// ---- capability resolution -------------------------------------------------

struct Leaf {
  std::string plugin;
  std::vector<std::string> commands;
  json scope;  // {"allow": [...], "deny": [...]} or null
};

class Manifest {
 public:
  explicit Manifest(json doc) : doc_(std::move(doc)) {}

  // The permissions a name stands for, each with the commands and scope it
  // grants. A set expands to its members; `includes` lends the commands of
  // other permissions under the including permission's scope.
  std::vector<Leaf> resolve(const std::string& id, int depth = 0) const {
    if (depth > 16) die("permission cycle at " + id);
    std::vector<Leaf> out;
    if (doc_["sets"].contains(id)) {
      for (const auto& member : doc_["sets"][id]) {
        auto leaves = resolve(member.get<std::string>(), depth + 1);
        out.insert(out.end(), leaves.begin(), leaves.end());
      }
      return out;
    }
    if (!doc_["permissions"].contains(id)) die("unknown permission " + id);
    const json& p = doc_["permissions"][id];
    Leaf leaf;
    leaf.plugin = p.at("plugin").get<std::string>();
    leaf.scope = p.contains("scope") ? p["scope"] : json();
    if (p.contains("includes"))
      for (const auto& inc : p["includes"])
        for (const auto& l : resolve(inc.get<std::string>(), depth + 1))
          leaf.commands.insert(leaf.commands.end(), l.commands.begin(), l.commands.end());
    if (p.contains("commands"))
      for (const auto& c : p["commands"]) leaf.commands.push_back(c.get<std::string>());
    out.push_back(std::move(leaf));
    return out;
  }

 private:
  json doc_;
};

json resolve_capabilities(const fs::path& dir, const Manifest& manifest) {
  json allowed = json::object();
  json global = json::object();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    json cap = read_json(f);
    json grant = {{"context", cap.value("local", true) ? "local" : "remote"},
                  {"windows", cap.value("windows", json::array())},
                  {"webviews", cap.value("webviews", json::array())},
                  {"scope", nullptr}};
    if (cap.contains("remote") && !cap["remote"].value("urls", json::array()).empty())
      die(f.string() + ": remote pages are never granted anything");
    for (const auto& perm : cap.at("permissions")) {
      for (const auto& leaf : manifest.resolve(perm.get<std::string>())) {
        for (const auto& cmd : leaf.commands) {
          std::string key = "plugin:" + leaf.plugin + "|" + cmd;
          if (!allowed.contains(key)) allowed[key] = json::array();
          allowed[key].push_back(grant);
        }
        if (!leaf.scope.is_null()) {
          json& g = global[leaf.plugin];
          if (g.is_null()) g = {{"allow", json::array()}, {"deny", json::array()}};
          for (const auto& a : leaf.scope.value("allow", json::array())) g["allow"].push_back(a);
          for (const auto& d : leaf.scope.value("deny", json::array())) g["deny"].push_back(d);
        }
      }
    }
  }
  return {{"allowed_commands", allowed},
          {"denied_commands", json::object()},
          {"command_scopes", json::object()},
          {"global_scopes", global}};
}

// The first PNG of the packaging icons, decoded to 32-bit RGBA.
std::string icon_rgba(const fs::path& png, int& width, int& height) {
  GError* error = nullptr;
  GdkPixbuf* pix = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!pix) die(png.string() + ": " + (error ? error->message : "cannot decode"));
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pix) ? g_object_ref(pix) : gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
  width = gdk_pixbuf_get_width(rgba);
  height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  std::string out;
  for (int y = 0; y < height; ++y) out.append(reinterpret_cast<const char*>(px + y * stride), width * 4);
  g_object_unref(rgba);
  g_object_unref(pix);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* k : {"--config", "--capabilities", "--permissions", "--dist", "--icons", "--out"})
    if (!opt.count(k)) die(std::string("missing option ") + k);

  json config = read_json(opt["--config"]);
  Manifest manifest(read_json(opt["--permissions"]));
  json authority = resolve_capabilities(opt["--capabilities"], manifest);

  fs::path dist = opt["--dist"];
  if (!fs::is_regular_file(dist / "index.html")) die(dist.string() + " holds no index.html (build the front end first)");
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) files.emplace_back("/" + fs::relative(e.path(), dist).generic_string(), e.path());
  std::sort(files.begin(), files.end());

  // The icon: the first PNG named among the packaging icons.
  fs::path icon_png;
  for (const auto& name : config["bundle"]["icon"]) {
    fs::path p = name.get<std::string>();
    if (p.extension() == ".png") {
      icon_png = fs::path(opt["--icons"]) / p.filename();
      break;
    }
  }
  if (icon_png.empty()) die("no PNG among the packaging icons");
  int iw = 0, ih = 0;
  std::string icon = icon_rgba(icon_png, iw, ih);

  std::ostringstream out;
  out << "// Generated by quenvart_gen_context. Do not edit.\n"
      << "#include \"shell/context_data.hpp\"\n\n"
      << "namespace quenvart::shell::generated {\n\nnamespace {\n";
  std::vector<std::pair<size_t, size_t>> sizes;
  size_t total_stored = 0, total_decoded = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string raw = read_file(files[i].second);
    std::string packed = brotli(raw);
    sizes.emplace_back(packed.size(), raw.size());
    total_stored += packed.size();
    total_decoded += raw.size();
    write_bytes(out, "asset" + std::to_string(i), packed);
  }
  write_bytes(out, "icon", icon);
  out << "}  // namespace\n\n";
  out << "const AssetEntry kAssets[] = {\n";
  for (size_t i = 0; i < files.size(); ++i)
    out << "  {" << c_string(files[i].first) << ", asset" << i << ", " << sizes[i].first << ", " << sizes[i].second
        << "},\n";
  if (files.empty()) out << "  {nullptr, nullptr, 0, 0},\n";
  out << "};\n"
      << "const std::size_t kAssetCount = " << files.size() << ";\n\n"
      << "const char* const kConfigJson = " << c_string(config.dump()) << ";\n\n"
      << "const char* const kAuthorityJson = " << c_string(authority.dump()) << ";\n\n"
      << "const unsigned char* const kIconRgba = icon;\n"
      << "const int kIconWidth = " << iw << ";\n"
      << "const int kIconHeight = " << ih << ";\n\n"
      << "}  // namespace quenvart::shell::generated\n";

  fs::path target = opt["--out"];
  fs::create_directories(target.parent_path());
  {
    std::ofstream f(target, std::ios::binary);
    f << out.str();
    if (!f) die("cannot write " + target.string());
  }
  std::cout << "application context: " << files.size() << " assets, " << total_stored << " bytes stored, "
            << total_decoded << " decoded; " << authority["allowed_commands"].size() << " allowed commands\n";
  return 0;
}
