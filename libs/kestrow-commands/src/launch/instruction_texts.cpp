#include "launch/instruction_texts.hpp"

#include <initializer_list>

#include <fmt/format.h>

namespace kestrow::commands::launch {

namespace {

std::string join_instruction_lines(std::initializer_list<std::string> lines) {
    std::string out;
    bool first = true;
    for (const auto& line : lines) {
        if (!first) {
            out += '\n';
        }
        out += line;
        first = false;
    }
    return out;
}

}  // namespace

std::string electron_instructions(std::string_view proxy_server) {
    return join_instruction_lines({
        "要启动 Electron 应用并通过代理，请使用以下命令：",
        "",
        "方法一：使用环境变量",
        fmt::format("export HTTPS_PROXY=http://{}", proxy_server),
        "your-electron-app",
        "",
        "方法二：使用命令行参数",
        fmt::format("your-electron-app --proxy-server={}", proxy_server),
        "",
        "方法三：使用 electron 命令",
        fmt::format("electron --proxy-server={} your-app.js", proxy_server),
        "",
        "注意：请将 \"your-electron-app\" 替换为实际的应用路径。",
    });
}

LaunchResult docker_instructions(std::uint16_t port) {
    const std::string url = fmt::format("http://{}:{}", kContainerHostAlias, port);
    const std::string run_snippet = join_instruction_lines({
        fmt::format("docker run -e HTTP_PROXY={} \\", url),
        fmt::format("           -e HTTPS_PROXY={} \\", url),
        fmt::format("           -e http_proxy={} \\", url),
        fmt::format("           -e https_proxy={} \\", url),
        "           your-image",
    });
    const std::string dockerfile = join_instruction_lines({
        fmt::format("ENV HTTP_PROXY={}", url),
        fmt::format("ENV HTTPS_PROXY={}", url),
    });
    const std::string compose = join_instruction_lines({
        "services:",
        "  your-service:",
        "    environment:",
        fmt::format("      - HTTP_PROXY={}", url),
        fmt::format("      - HTTPS_PROXY={}", url),
    });
    const std::string message = join_instruction_lines({
        "Docker 容器代理配置",
        "",
        "1. 运行容器时设置代理环境变量：",
        run_snippet,
        "",
        "2. 或者在 Dockerfile 中添加：",
        dockerfile,
        "",
        "3. Docker Compose 配置：",
        compose,
        "",
        fmt::format("提示：容器内使用 {} 访问宿主机代理服务。", kContainerHostAlias),
    });
    utils::Json metadata = utils::Json::object();
    metadata["kind"] = "docker";
    metadata["dockerProxyHost"] = std::string(kContainerHostAlias);
    metadata["proxyPort"] = port;
    metadata["proxyUrl"] = url;
    metadata["dockerRunCommand"] = run_snippet;
    metadata["dockerfileEnv"] = dockerfile;
    metadata["composeSnippet"] = compose;
    metadata["note"] = fmt::format("容器内使用 {} 访问宿主机代理服务。", kContainerHostAlias);
    return LaunchResult::success_copyable_with_metadata(message, std::move(metadata));
}

std::string jvm_instructions(std::string_view host, std::uint16_t port) {
    return join_instruction_lines({
        "JVM 代理配置",
        "",
        "1. 命令行参数方式：",
        fmt::format("java -Dhttp.proxyHost={} \\", host),
        fmt::format("     -Dhttp.proxyPort={} \\", port),
        fmt::format("     -Dhttps.proxyHost={} \\", host),
        fmt::format("     -Dhttps.proxyPort={} \\", port),
        "     -jar your-app.jar",
        "",
        "2. Gradle 配置 (gradle.properties)：",
        fmt::format("systemProp.http.proxyHost={}", host),
        fmt::format("systemProp.http.proxyPort={}", port),
        fmt::format("systemProp.https.proxyHost={}", host),
        fmt::format("systemProp.https.proxyPort={}", port),
        "",
        "3. Maven 配置 (settings.xml)：",
        "<proxies>",
        "  <proxy>",
        "    <id>kestrow</id>",
        "    <active>true</active>",
        "    <protocol>http</protocol>",
        fmt::format("    <host>{}</host>", host),
        fmt::format("    <port>{}</port>", port),
        "  </proxy>",
        "</proxies>",
        "",
        "4. 代码中设置：",
        fmt::format("System.setProperty(\"http.proxyHost\", \"{}\");", host),
        fmt::format("System.setProperty(\"http.proxyPort\", \"{}\");", port),
        fmt::format("System.setProperty(\"https.proxyHost\", \"{}\");", host),
        fmt::format("System.setProperty(\"https.proxyPort\", \"{}\");", port),
    });
}

LaunchResult mobile_instructions(std::string_view device_type, std::string_view lan_ip, std::uint16_t port) {
    const std::string cert_url = fmt::format("http://{}:{}/ssl", lan_ip, port);
    std::string text;
    if (device_type == "ios") {
        text = join_instruction_lines({
            "iOS 设备代理配置",
            "",
            "1. 确保 iPhone/iPad 和电脑在同一局域网内",
            "",
            "2. 打开 设置 > Wi-Fi",
            "",
            "3. 点击当前连接的 Wi-Fi 右侧的 (i) 按钮",
            "",
            "4. 滚动到底部，找到\"HTTP 代理\"",
            "",
            "5. 选择\"手动\"并填入：",
            fmt::format("   - 服务器：{}", lan_ip),
            fmt::format("   - 端口：{}", port),
            "",
            "6. 安装 CA 证书（用于 HTTPS）：",
            fmt::format("   - 在 Safari 中访问：{}", cert_url),
            "   - 按提示安装配置描述文件",
            "   - 前往 设置 > 通用 > 关于本机 > 证书信任设置",
            "   - 启用对 Kestrow 证书的完全信任",
            "",
            "7. 配置完成",
        });
    } else if (device_type == "android") {
        text = join_instruction_lines({
            "Android 设备代理配置",
            "",
            "1. 确保手机和电脑在同一局域网内",
            "",
            "2. 打开 Wi-Fi 设置：",
            "   - 长按当前连接的 Wi-Fi",
            "   - 选择\"修改网络\"或\"高级选项\"",
            "",
            "3. 配置代理：",
            "   - 代理：手动",
            fmt::format("   - 代理主机名：{}", lan_ip),
            fmt::format("   - 代理端口：{}", port),
            "",
            "4. 安装 CA 证书（用于 HTTPS）：",
            fmt::format("   - 在手机浏览器中访问：{}", cert_url),
            "   - 下载并安装证书",
            "   - Android 7+ 需要在\"安全\"设置中信任用户证书",
            "",
            "5. 完成后点击保存",
        });
    } else {
        text = "不支持的设备类型";
    }
    utils::Json metadata = utils::Json::object();
    metadata["kind"] = "mobile";
    metadata["deviceType"] = std::string(device_type);
    metadata["proxyHost"] = std::string(lan_ip);
    metadata["proxyPort"] = port;
    metadata["proxyAddress"] = fmt::format("{}:{}", lan_ip, port);
    metadata["certUrl"] = cert_url;
    return LaunchResult::success_copyable_with_metadata(std::move(text), std::move(metadata));
}

LaunchResult manual_instructions(std::string_view lan_ip, std::uint16_t port) {
    const std::string local = fmt::format("localhost:{}", port);
    const std::string lan = fmt::format("{}:{}", lan_ip, port);
    const std::string http_url = fmt::format("http://{}:{}", lan_ip, port);
    const std::string cert_url = fmt::format("http://{}:{}/ssl", lan_ip, port);
    std::string text = join_instruction_lines({
        "通用代理配置",
        "",
        "代理服务器信息：",
        fmt::format("  - 本机地址：{}", local),
        fmt::format("  - 局域网地址：{}", lan),
        fmt::format("  - HTTP 代理：{}", http_url),
        fmt::format("  - HTTPS 代理：{}", http_url),
        "",
        "环境变量配置：",
        fmt::format("export HTTP_PROXY={}", http_url),
        fmt::format("export HTTPS_PROXY={}", http_url),
        fmt::format("export http_proxy={}", http_url),
        fmt::format("export https_proxy={}", http_url),
        "",
        "CA 证书下载地址：",
        fmt::format("  {}", cert_url),
        "",
        "适用于：",
        "  - curl, wget 等命令行工具",
        "  - npm, pip, cargo 等包管理器",
        "  - Git、IDE 等开发工具",
        "  - 任何支持 HTTP 代理的应用程序",
    });
    utils::Json env = utils::Json::object();
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
        env[name] = http_url;
    }
    utils::Json metadata = utils::Json::object();
    metadata["kind"] = "manual";
    metadata["localhostProxy"] = local;
    metadata["lanProxy"] = lan;
    metadata["httpProxy"] = http_url;
    metadata["httpsProxy"] = http_url;
    metadata["certUrl"] = cert_url;
    metadata["envVars"] = std::move(env);
    metadata["supportedTools"] = utils::Json::array(
        {"curl / wget", "npm / pnpm / yarn", "pip / cargo", "Git / IDE", "其他支持 HTTP 代理的应用"});
    return LaunchResult::success_copyable_with_metadata(std::move(text), std::move(metadata));
}

}  // namespace kestrow::commands::launch
