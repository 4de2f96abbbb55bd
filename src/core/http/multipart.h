#pragma once

// A multipart/form-data body (RFC 7578) for the image uploads of the service clients:
//
//   MultipartWriter form;
//   form.AddField("token", token);
//   form.AddFile("file", "tolvi_image.jpg", "image/jpeg", jpegBytes);
//   auto r = Post(url, form.Body(), {{"Content-Type", form.ContentType()}, {"X-Zelquorn-Auth", token}});

#include <string>
#include <string_view>

namespace tolvi {

class MultipartWriter {
public:
    // A random boundary; `boundary` fixes it (for tests).
    explicit MultipartWriter(std::string boundary = {});

    void AddField(std::string_view name, std::string_view value);
    // A file part; `contentType` defaults to "application/octet-stream".
    void AddFile(std::string_view name, std::string_view fileName, std::string_view contentType,
                 std::string_view bytes);

    // "multipart/form-data; boundary=...".
    std::string ContentType() const;
    // The whole body, closing delimiter included.
    std::string Body() const;
    const std::string& Boundary() const { return m_boundary; }

private:
    std::string m_boundary;
    std::string m_parts;
};

} // namespace tolvi
