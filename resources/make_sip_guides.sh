#!/usr/bin/env bash
# Draws the disk-access guides shown by the SIP help window, MacSIP_CN.pdf
# and M1SIP_CN.pdf (the one for ARM machines), from the text below with
# pango-view (Debian package pango1.0-tools) and the Noto CJK fonts.
# Run it from anywhere; it writes beside itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

guide() {  # guide <title> <output>
  cat > "$tmp/guide.txt" <<TEXT
<span size="x-large" weight="bold">$1</span>

泽沃克数据恢复直接读取磁盘上的每一个扇区，才能找回已删除、已格式化的文件。读取整块磁盘需要管理员权限。

<b>1、以管理员身份启动</b>
从应用程序菜单或终端启动 zemvok。程序会通过 pkexec 请求管理员密码，输入密码后即可读取磁盘。

<b>2、没有出现密码窗口？</b>
请确认已安装 pkexec（policykit-1），并且桌面正在运行身份验证代理（polkit agent），然后重新启动程序。

<b>3、不使用管理员权限</b>
先用 dd 或“磁盘”工具把磁盘制作成镜像文件，再用下面的命令打开镜像进行扫描：
<tt>zemvok --image /path/to/disk.img</tt>

<b>4、保护要恢复的数据</b>
恢复完成之前，请不要向待恢复的磁盘写入任何文件；恢复的文件请保存到另一块磁盘。
TEXT
  pango-view --no-display --markup --font="Noto Sans CJK SC 13" --width=560 --margin=40 \
    --wrap=word-char --output="$2" "$tmp/guide.txt"
}

guide "让泽沃克数据恢复读取您的磁盘" "$here/MacSIP_CN.pdf"
guide "在 ARM 处理器的电脑上读取磁盘" "$here/M1SIP_CN.pdf"
