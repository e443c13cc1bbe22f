# Homebrew formula: builds qelkit-mcp from source against Homebrew's
# libraries (fmt, toml++, RE2; Boost, CLI11, nlohmann-json and fast_float
# for their headers) and the system's libcurl, which the server opens at
# run time. From a clone:
#   brew install --build-from-source packaging/homebrew/qelkit-mcp.rb
#   brew test qelkit-mcp
# On a release, `url` names the tag's source archive and `sha256` its digest
# (tests/package/run.sh checks that the version here is the project's).
class QelkitMcp < Formula
  desc "MCP server for the QEL code-hosting platform"
  homepage "https://github.com/qelkit/qelkit-mcp"
  url "https://github.com/qelkit/qelkit-mcp/archive/refs/tags/v1.0.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  license "MIT"
  head "https://github.com/qelkit/qelkit-mcp.git", branch: "main"

  depends_on "boost" => :build
  depends_on "cli11" => :build
  depends_on "cmake" => :build
  depends_on "fast_float" => :build
  depends_on "nlohmann-json" => :build
  depends_on "pkgconf" => :build
  depends_on :macos
  depends_on "fmt"
  depends_on "re2"
  depends_on "tomlplusplus"
  uses_from_macos "curl"

  def install
    system "cmake", "-S", ".", "-B", "build", "-DQEL_BUILD_TESTS=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  test do
    assert_match version.to_s, shell_output("#{bin}/qelkit-mcp --version")
    initialize = '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",' \
                 '"capabilities":{},"clientInfo":{"name":"brew-test","version":"0"}}}'
    answer = pipe_output("#{bin}/qelkit-mcp", "#{initialize}\n", 0)
    assert_match '"id":1', answer
    assert_match '"protocolVersion":"2025-11-25"', answer
    assert_match '"name":"qelkit-mcp"', answer
  end
end
