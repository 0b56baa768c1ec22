// The registry store's text and its key tree, at depths no stack could walk by recursion.
#include "../src/registry_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "win32/registry.h"

namespace {

using win32::registry::Key;
using win32::registry::kMaxKeyDepth;
using win32::registry::read_hive;
using win32::registry::write_hive;

// A chain of `depth` keys named "k" below `root`; answers the deepest.
Key* Chain(Key& root, std::size_t depth) {
  Key* key = &root;
  for (std::size_t i = 0; i < depth; ++i) {
    auto sub = std::make_unique<Key>();
    sub->name = u"k";
    Key* next = sub.get();
    key->subkeys.emplace(u"K", std::move(sub));
    key = next;
  }
  return key;
}

std::size_t Depth(const Key& root) {
  std::size_t depth = 0;
  for (const Key* key = &root; !key->subkeys.empty(); key = key->subkeys.begin()->second.get()) ++depth;
  return depth;
}

std::string Section(std::size_t depth) {
  std::string path = "k";
  for (std::size_t i = 1; i < depth; ++i) path += "\\k";
  return "[" + path + "]\n";
}

TEST(RegistryText, DeepTreesAreWrittenAndTakenApartWithoutRecursion) {
  // 200,000 levels: a recursive walk or destructor overflows any usual stack long before.
  constexpr std::size_t kDepth = 200000;
  std::string text;
  {
    Key root;
    Key* deepest = Chain(root, kDepth);
    deepest->values.push_back({u"v", REG_DWORD, {1, 0, 0, 0}});
    text = write_hive(root, "HKEY_CLASSES_ROOT", 1);
    Key replaced;
    Chain(replaced, kDepth);
    root = std::move(replaced);  // the tree it held goes here
  }
  // Levels with subkeys and no values are implied by the section below them: one section, not
  // one per level repeating the path (which made tens of megabytes of a path some thousands deep).
  std::size_t sections = 0;
  for (std::size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1)) ++sections;
  EXPECT_EQ(sections, 1u);
  EXPECT_LT(text.size(), 2 * kDepth + 200);
}

TEST(RegistryText, SectionsDeeperThanAKeyMayLieAreSkippedWithTheirValues) {
  const std::string text = "; generation 4\n[CLSID\\A]\n\"a\" = dword:00000001\n" + Section(kMaxKeyDepth) +
                           "\"at limit\" = dword:00000002\n" + Section(kMaxKeyDepth + 1) +
                           "\"too deep\" = dword:00000003\n" + Section(30000) + "@ = sz:\"deeper\"\n" +
                           "[CLSID\\B]\n\"b\" = dword:00000004\n";
  Key root;
  read_hive(text, root);
  EXPECT_EQ(Depth(*root.find_subkey(u"k")) + 1, kMaxKeyDepth);
  const Key* clsid = root.find_subkey(u"CLSID");
  ASSERT_NE(clsid, nullptr);
  ASSERT_NE(clsid->find_subkey(u"A"), nullptr);
  ASSERT_NE(clsid->find_subkey(u"B"), nullptr);
  EXPECT_EQ(clsid->find_subkey(u"B")->values.size(), 1u);
  // Written back, the store keeps what it read and nothing of the deeper sections.
  const std::string written = write_hive(root, "HKEY_CLASSES_ROOT", 5);
  EXPECT_NE(written.find("\"at limit\""), std::string::npos);
  EXPECT_EQ(written.find("\"too deep\""), std::string::npos);
  EXPECT_EQ(written.find("deeper"), std::string::npos);
}

TEST(RegistryText, WhatIsReadWritesBackTheSame) {
  const std::string text =
      "; generation 9\n[]\n@ = sz:\"root\"\n[CLSID]\n[CLSID\\{X}\\InprocServer32]\n@ = sz:\"/x.ax\"\n"
      "\"ThreadingModel\" = sz:\"Both\"\n[CLSID\\{X}\\Instance\\Empty]\n[Other%u005cName]\n\"m\" = "
      "multi_sz:\"a\",\"b\"\n";
  Key first, second;
  read_hive(text, first);
  const std::string written = write_hive(first, "HKEY_CLASSES_ROOT", 9);
  read_hive(written, second);
  EXPECT_EQ(write_hive(second, "HKEY_CLASSES_ROOT", 9), written);
  EXPECT_NE(written.find("[CLSID\\{X}\\Instance\\Empty]\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("[CLSID\\{X}]"), std::string::npos) << "implied by its subkeys:\n" << written;
}

}  // namespace
