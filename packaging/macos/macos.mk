# One macOS binary, cross-compiled by Zig's clang against Zig's macOS headers
# and libc++, from the whole source tree plus RE2's sources. Driven by
# scripts/build-macos (make macos), once per architecture:
#   make -f packaging/macos/macos.mk ARCH=arm64|x86_64 OUT=DIR CXX=... RE2=DIR INCLUDE=DIR VERSION=X DOMAIN=Y
# The layers' include rules are checked by the Linux build; here every file
# sees src/.
ARCH ?= arm64
TRIPLE_arm64 := aarch64-macos.11.0
TRIPLE_x86_64 := x86_64-macos.11.0
TARGET := -target $(TRIPLE_$(ARCH))

SOURCES := $(shell find src -name '*.cpp' | sort)
RE2_FILES := util/rune.cc util/strutil.cc re2/bitstate.cc re2/compile.cc re2/dfa.cc re2/filtered_re2.cc \
  re2/mimics_pcre.cc re2/nfa.cc re2/onepass.cc re2/parse.cc re2/perl_groups.cc re2/prefilter.cc \
  re2/prefilter_tree.cc re2/prog.cc re2/re2.cc re2/regexp.cc re2/set.cc re2/simplify.cc re2/stringpiece.cc \
  re2/tostring.cc re2/unicode_casefold.cc re2/unicode_groups.cc
OBJECTS := $(SOURCES:%.cpp=$(OUT)/obj/%.o) $(RE2_FILES:%.cc=$(OUT)/re2/%.o)

# fmt and toml++ compiled in from their headers; Asio and Beast compiled
# once (transport/http/boost_library.cpp), as in the Linux build. Boost
# 1.74's Asio still names std::result_of, which libc++ drops in C++20.
DEFINES := -DNDEBUG -DFMT_HEADER_ONLY=1 -DTOML_HEADER_ONLY=1 -D_LIBCPP_ENABLE_CXX20_REMOVED_TYPE_TRAITS \
  -DBOOST_ASIO_SEPARATE_COMPILATION -DBOOST_BEAST_SEPARATE_COMPILATION \
  -DQEL_DEFAULT_DOMAIN='"$(DOMAIN)"' -DQEL_VERSION='"$(VERSION)"'
WARNINGS := -Wall -Wextra -Wno-missing-field-initializers -Werror
CXXFLAGS := $(TARGET) -std=c++20 -O2 $(DEFINES) $(WARNINGS) -Isrc -isystem $(INCLUDE) -isystem $(RE2)
RE2FLAGS := $(TARGET) -std=c++17 -O2 -DNDEBUG -w -I$(RE2)

$(OUT)/qelkit-mcp: $(OBJECTS)
	$(CXX) $(TARGET) -s $^ -o $@

$(OUT)/obj/%.o: %.cpp
	@mkdir -p $(@D)
	$(CXX) $(CXXFLAGS) -MMD -MP -c $< -o $@

$(OUT)/re2/%.o: $(RE2)/%.cc
	@mkdir -p $(@D)
	$(CXX) $(RE2FLAGS) -c $< -o $@

-include $(OBJECTS:.o=.d)
