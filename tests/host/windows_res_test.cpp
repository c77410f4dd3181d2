// Reads back the compiled Windows resources: the icon group, its images, the version strings
// and the manifest, straight from the .res format.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Resource {
  std::uint16_t type = 0;  // numeric types only; named types are kept as 0
  std::uint16_t id = 0;
  std::string data;
};

std::uint16_t u16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s.at(at)) |
                                    static_cast<unsigned char>(s.at(at + 1)) << 8);
}
std::uint32_t u32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(u16(s, at)) | static_cast<std::uint32_t>(u16(s, at + 2)) << 16;
}
std::size_t align4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// A type or name: 0xFFFF + number, or a NUL-terminated UTF-16 string (returned as 0).
std::uint16_t nameOrId(const std::string& s, std::size_t& at) {
  if (u16(s, at) == 0xFFFF) {
    const std::uint16_t id = u16(s, at + 2);
    at += 4;
    return id;
  }
  while (u16(s, at) != 0) at += 2;
  at += 2;
  return 0;
}

std::vector<Resource> readRes(const std::string& file) {
  std::vector<Resource> out;
  for (std::size_t at = 0; at + 32 <= file.size();) {
    const std::uint32_t dataSize = u32(file, at), headerSize = u32(file, at + 4);
    std::size_t p = at + 8;
    Resource r;
    r.type = nameOrId(file, p);
    r.id = nameOrId(file, p);
    r.data = file.substr(at + headerSize, dataSize);
    if (dataSize > 0) out.push_back(std::move(r));
    at = align4(at + headerSize + dataSize);
  }
  return out;
}

std::string utf16(const std::string& s, std::size_t at, std::size_t& end) {
  std::string text;
  for (; u16(s, at) != 0; at += 2) text += static_cast<char>(u16(s, at) & 0x7F);
  end = at + 2;
  return text;
}

// Walks a VS_VERSIONINFO tree, collecting "block/key" -> text value for string values.
void walkVersion(const std::string& s, std::size_t at, std::size_t end, const std::string& path,
                 std::map<std::string, std::string>& out) {
  while (at + 6 <= end) {
    const std::uint16_t length = u16(s, at), valueLength = u16(s, at + 2), type = u16(s, at + 4);
    if (length == 0) break;
    std::size_t p;
    const std::string key = utf16(s, at + 6, p);
    p = align4(p);
    const std::string here = path.empty() ? key : path + "/" + key;
    std::size_t children = p;
    if (valueLength > 0) {
      if (type == 1) {
        std::size_t q;
        out[here] = utf16(s, p, q);
        children = align4(p + valueLength * 2);
      } else {
        children = align4(p + valueLength);
      }
    }
    walkVersion(s, children, at + length, here, out);
    at = align4(at + length);
  }
}

class WindowsResources : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(MORAVEL_WINDOWS_RES, std::ios::binary);
    ASSERT_TRUE(in) << MORAVEL_WINDOWS_RES;
    resources = readRes({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }
  std::vector<const Resource*> ofType(std::uint16_t type) const {
    std::vector<const Resource*> out;
    for (const auto& r : resources) {
      if (r.type == type) out.push_back(&r);
    }
    return out;
  }
  std::vector<Resource> resources;
};

constexpr std::uint16_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;

TEST_F(WindowsResources, OneIconGroup32512WithSixImagesOf32Bits) {
  const auto groups = ofType(kGroupIcon);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->id, 32512);
  const std::string& g = groups[0]->data;
  ASSERT_EQ(u16(g, 2), 1);  // icons, not cursors
  ASSERT_EQ(u16(g, 4), 6);
  std::vector<int> sizes;
  for (int i = 0; i < 6; ++i) {
    const std::size_t e = 6 + 14 * static_cast<std::size_t>(i);
    const int width = static_cast<unsigned char>(g[e]),
              height = static_cast<unsigned char>(g[e + 1]);
    EXPECT_EQ(width, height);
    EXPECT_EQ(u16(g, e + 6), 32) << "bits of image " << i;
    const std::uint16_t iconId = u16(g, e + 12);
    const Resource* image = nullptr;
    for (const Resource* r : ofType(kIcon)) {
      if (r->id == iconId) image = r;
    }
    ASSERT_NE(image, nullptr) << "image " << iconId;
    EXPECT_EQ(image->data.size(), u32(g, e + 8));
    const int size = width == 0 ? 256 : width;
    if (image->data.starts_with("\x89PNG")) {
      const auto& d = image->data;  // IHDR width and height, big-endian
      const auto be32 = [&d](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(d[at])) << 24 |
               static_cast<unsigned>(static_cast<unsigned char>(d[at + 1])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(d[at + 2])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(d[at + 3]));
      };
      EXPECT_EQ(be32(16), static_cast<unsigned>(size));
      EXPECT_EQ(be32(20), static_cast<unsigned>(size));
      EXPECT_EQ(d[25], 6) << "RGBA";
    } else {
      EXPECT_EQ(static_cast<int>(u32(image->data, 4)), size);  // DIB width
      EXPECT_EQ(u16(image->data, 14), 32);
    }
    sizes.push_back(size);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST_F(WindowsResources, VersionBlockIsLanguageNeutralUnicodeWithTheProductStrings) {
  const auto versions = ofType(kVersion);
  ASSERT_EQ(versions.size(), 1u);
  std::map<std::string, std::string> values;
  const std::string& v = versions[0]->data;
  walkVersion(v, 0, v.size(), "", values);
  const std::string block = "VS_VERSION_INFO/StringFileInfo/000004b0/";
  EXPECT_EQ(values[block + "FileDescription"], "Moravel");
  EXPECT_EQ(values[block + "ProductName"], "Moravel");
  EXPECT_EQ(values[block + "FileVersion"], "0.1.0");
  EXPECT_EQ(values[block + "ProductVersion"], "0.1.0");
  EXPECT_FALSE(values[block + "CompanyName"].empty());
  EXPECT_NE(values[block + "LegalCopyright"].find(values[block + "CompanyName"]),
            std::string::npos);
}

TEST_F(WindowsResources, ManifestDependsOnCommonControlsSixForAnyProcessor) {
  const auto manifests = ofType(kManifest);
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0]->id, 1);
  const std::string& m = manifests[0]->data;
  EXPECT_NE(m.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(m.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(m.find("processorArchitecture=\"*\""), std::string::npos);
}

}  // namespace
