/*
 * Builds the watch and embed addresses by appending the code to fixed prefixes.
 */
#include "app/HXYouTubeVideo.h"

std::string HXYouTubeVideo::full() const { return "https://youtu.be/" + code_; }

std::string HXYouTubeVideo::embed() const { return "https://www.youtube.com/embed/" + code_; }
