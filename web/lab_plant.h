// What both lab modules share: plant files read into the twin's motor, the
// last error, and progress handed to the page as it comes.
#pragma once
#include <string>

namespace web::lab {

// Puts a plant file's figures into the twin's motor (empty text: the
// model's own figures). Empty, or what is wrong, naming the key.
std::string use_plant(const char* toml_text);

// Remembers why a call failed, for lab_error(); returns null for the call.
const char* fail(const std::string& why);

// Keeps a result alive until the next call and returns it.
const char* keep(std::string text);

// A step of a long run, to the page at once: kind and a JSON value.
void progress(const char* kind, const std::string& json);

}  // namespace web::lab
