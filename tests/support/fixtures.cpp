#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "toolbox_control.h"

namespace testutil {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "targa-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "cannot make a temporary directory";
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutWord(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void PutDWord(Bytes& out, uint32_t value)
{
    PutWord(out, value & 0xFFFF);
    PutWord(out, value >> 16);
}

PluginHarness::PluginHarness()
{
    services.install(params);
    InitGlobals(&globals);
    globals.params = &params;
    params.modeMask = 0b1110;
    params.hostSignature = TB_FOURCC('7', 'H', 'S', 'Q');
}

PluginHarness::~PluginHarness()
{
    closeFile();
    ReleaseBuffers(&globals);
    if (params.persistentInfo != nullptr) {
        params.disposeHandle(params.persistentInfo);
        params.persistentInfo = nullptr;
    }
}

void PluginHarness::openInput(const Bytes& bytes)
{
    closeFile();
    filePath_ = dir.file("input.tga");
    WriteFileBytes(filePath_, bytes);
    ASSERT_EQ(TBOpenFile(filePath_.c_str(), tbOpenRead, &params.fileRef), noErr);
}

void PluginHarness::openOutput()
{
    closeFile();
    filePath_ = dir.file("output.tga");
    ASSERT_EQ(TBOpenFile(filePath_.c_str(), tbOpenCreate, &params.fileRef), noErr);
}

Bytes PluginHarness::outputBytes() const
{
    return ReadFileBytes(filePath_);
}

void PluginHarness::closeFile()
{
    if (params.fileRef != 0) {
        TBCloseFile(params.fileRef);
        params.fileRef = 0;
    }
}

int16_t PluginHarness::run(void (*handler)(GlobalData*))
{
    globals.params = &params;
    globals.result = noErr;
    handler(&globals);
    TBScrambleHeap();
    return globals.result;
}

FileLayout* PluginHarness::layout()
{
    if (params.persistentInfo == nullptr) {
        EXPECT_EQ(AllocateRevertInfo(&globals), noErr);
    }
    return params.persistentInfo != nullptr ? LayoutOf(&globals) : nullptr;
}

} // namespace testutil
