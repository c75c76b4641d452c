// resource-art: draws the product's images as PNG files into a folder.
//
// usage: resource-art --out FOLDER [--expect NAME...]
//        resource-art --list
// --expect names the files the build expects; a difference from what the program draws is an
// error, so the build's list and the drawings cannot drift apart.
//
// Exit status: 0 written, 1 a picture could not be written, 2 bad command line or list.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "art.h"

int main(int argc, char** argv) {
  std::string out;
  bool list = false;
  bool expecting = false;
  std::set<std::string> expected;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
      expecting = false;
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--expect") {
      expecting = true;
    } else if (expecting && !arg.starts_with("--")) {
      expected.insert(std::string(arg));
    } else {
      std::cerr << "usage: resource-art --out FOLDER [--expect NAME...] | --list\n";
      return 2;
    }
  }

  const std::vector<resource_art::Picture> pictures = resource_art::Pictures();
  if (list) {
    for (const resource_art::Picture& picture : pictures)
      std::cout << picture.fileName << '\n';
    return 0;
  }
  if (out.empty()) {
    std::cerr << "resource-art: --out FOLDER is required\n";
    return 2;
  }
  if (expecting) {
    std::set<std::string> drawn;
    for (const resource_art::Picture& picture : pictures)
      drawn.insert(picture.fileName);
    if (drawn != expected) {
      std::cerr << "resource-art: the build expects other files than the program draws\n";
      return 2;
    }
  }
  if (::mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
    std::cerr << "resource-art: cannot create " << out << ": " << std::strerror(errno) << '\n';
    return 1;
  }
  for (const resource_art::Picture& picture : pictures) {
    std::string error;
    if (!resource_art::Draw(picture, out + "/" + picture.fileName, &error)) {
      std::cerr << "resource-art: " << picture.fileName << ": " << error << '\n';
      return 1;
    }
  }
  return 0;
}
