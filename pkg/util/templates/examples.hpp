#pragma once

#include <string>
#include <string_view>

namespace kelp::util::templates {

// Normalizes example text for help: trims the whole text, then indents every
// line by exactly two spaces (after trimming the line itself). Lines are
// joined with line feeds, with none at the end. An empty text stays empty.
std::string Examples(std::string_view text);

}  // namespace kelp::util::templates
