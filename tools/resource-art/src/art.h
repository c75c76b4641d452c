// The product's pictures, each drawn with cairo at its own pixel size.
#ifndef RESOURCE_ART_ART_H_
#define RESOURCE_ART_ART_H_

#include <string>
#include <vector>

namespace resource_art {

struct Picture {
  std::string fileName;
  int width;
  int height;
};

// Every picture the product ships, in drawing order.
std::vector<Picture> Pictures();

// Draws `picture` and writes it as PNG to `path`. Returns false with the reason in *error.
bool Draw(const Picture& picture, const std::string& path, std::string* error);

}  // namespace resource_art

#endif  // RESOURCE_ART_ART_H_
