/*
 * Looks up embedded page files by their paths and checks their types and bytes, and that a path
 * which only resembles a file's finds nothing.
 */
#include "window/page_files.h"

#include <gtest/gtest.h>

namespace vived::window {
namespace {

TEST(PageFilesTest, RootServesTheIndexPage) {
  const PageFile* root = findPageFile("/");
  ASSERT_NE(root, nullptr);
  // The file tells its own path, not the "/" it was asked by.
  EXPECT_EQ(root->path, "/index.html");
  EXPECT_EQ(root->contentType, "text/html; charset=utf-8");
  EXPECT_NE(root->bytes.find("<!doctype html>"), std::string_view::npos);
  // A page cut short, or one embedded with a NUL behind it, would not end in its newline.
  EXPECT_EQ(root->bytes.back(), '\n');
}

TEST(PageFilesTest, EachFileHasTheTypeOfItsExtension) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  for (const Case& c :
       {Case{"/app.js", "text/javascript; charset=utf-8"},
        Case{"/style.css", "text/css; charset=utf-8"}, Case{"/icon.svg", "image/svg+xml"}}) {
    const PageFile* file = findPageFile(c.path);
    ASSERT_NE(file, nullptr) << c.path;
    EXPECT_EQ(file->contentType, c.type) << c.path;
    EXPECT_FALSE(file->bytes.empty()) << c.path;
  }
}

TEST(PageFilesTest, OnlyTheEmbeddedFilesAreFound) {
  // Paths are matched exactly: a missing or extra slash, "..", other case or a query all miss.
  for (std::string_view path : {"", "index.html", "/index.html/", "/../index.html", "/missing.js",
                                "/INDEX.HTML", "/app.js?x=1"}) {
    EXPECT_EQ(findPageFile(path), nullptr) << path;
  }
}

}  // namespace
}  // namespace vived::window
