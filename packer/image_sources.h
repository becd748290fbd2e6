// The generated sources of one executable image: the settings record's
// values, the attached data's assembler file (which lays out the record),
// the manifest and the resource script, made from the templates in image/
// with each value escaped for its syntax.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "image_settings.h"

// Where the sources come from and what they refer to.
struct ImageSourcePaths {
    std::string templates;     // image/
    std::string iconDir;       // icon_16.png ... icon_256.png and icon_group.bin
    std::string attachedData;  // the attached data file; empty: no attached_data.S
};

// Writes build_settings.inc, manifest.xml, resources.rc and, when an
// attached data file is named, attached_data.S into outputDir. A file whose
// content is already the same is left untouched, so that a build tree does
// not rebuild what has not changed.
void writeImageSources(const ImageSettings& settings, const ImageSourcePaths& paths, const std::string& outputDir);

// Writes attached_data.S into outputDir: the assembler file that places the
// attached data file's bytes in the image. A pack writes it once the
// attached data is made; writeImageSources writes it when one is named.
void writeAttachedDataSource(const std::string& templates, const std::string& attachedData,
                             const std::string& outputDir);

// Substitutes @NAME@ in one pass over the template: a value is copied as it
// is, never searched for markers itself; an @ that starts no known marker
// stays as it is.
std::string configureTemplate(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values);

// The settings record's text for the assembler: the UTF-16 units of text and
// the terminating 0, as a list of numbers. Escapes for two syntaxes: a
// string of the resource compiler, and an XML attribute value.
std::string assemblerUnits(const std::string& text);
std::string rcLiteral(const std::string& text);
std::string xmlLiteral(const std::string& text);
