#!/usr/bin/env bash
# A throw-away WordPress on 127.0.0.1 for the publishing tests, built from
# Debian's packages (wordpress, mariadb-server, php-cli, php-mysql) in a
# folder of its own; no system service is used or changed.
#
#   wp-local.sh start DIR   starts it; DIR/wp.env then holds WP_URL and the
#                           users with their application passwords
#   wp-local.sh stop DIR    stops what start started and removes DIR
#
# Users: "editor1" (administrator), "reader1" (contributor: may not publish).
# Categories: 要闻, 国内. Plain permalinks, so the REST API answers only at
# /index.php?rest_route=/ (the discovery by the Link header is needed).
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

stop() {
  for p in php mariadbd; do
    if [ -f "$dir/$p.pid" ]; then
      pid="$(cat "$dir/$p.pid")"
      # The database is thrown away: no need to wait for its clean shutdown.
      # php runs as a group of its own (its workers are children): the group goes.
      if [ "$p" = mariadbd ]; then kill -9 "$pid" 2>/dev/null || true; else kill -- "-$pid" 2>/dev/null || true; fi
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 -- "-$pid" "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$dir"
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi
[ "$cmd" = start ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

for tool in mariadbd mariadb php; do
  command -v "$tool" >/dev/null || { echo "wp-local: $tool missing (./setup.sh installs it)" >&2; exit 1; }
done
[ -d /usr/share/wordpress ] || { echo "wp-local: Debian's wordpress package is missing" >&2; exit 1; }

[ -e "$dir" ] && stop
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
trap 'echo "wp-local: start failed; logs in $dir" >&2' ERR

# The database: a data folder of its own, reachable through a socket only.
user="$(id -un)"
# The system tables as mariadb-install-db makes them, without the help
# tables and the sys schema it adds: a third of its time.
mkdir -p "$dir/db"
{
  printf 'create database if not exists mysql;\nuse mysql;\nSET @auth_root_socket=NULL;\n'
  cat /usr/share/mysql/mysql_system_tables.sql /usr/share/mysql/mysql_performance_tables.sql \
      /usr/share/mysql/mysql_system_tables_data.sql
} | mariadbd --no-defaults --user="$user" --datadir="$dir/db" --bootstrap --log-warnings=0 \
      --max_allowed_packet=8M --net_buffer_length=16K >"$dir/db-install.log" 2>&1
sock="$dir/db.sock"
mariadbd --no-defaults --user="$user" --datadir="$dir/db" --skip-networking --socket="$sock" \
  --pid-file="$dir/db/mariadbd.pid" --log-error="$dir/db.log" --innodb-buffer-pool-size=32M &
echo $! >"$dir/mariadbd.pid"
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
[ -S "$sock" ] || { echo "wp-local: the database did not start (see $dir/db.log)" >&2; exit 1; }
mariadb --no-defaults --socket="$sock" -uroot <<'SQL'
CREATE DATABASE wp CHARACTER SET utf8mb4;
CREATE USER 'wp'@'localhost' IDENTIFIED BY 'wp';
GRANT ALL ON wp.* TO 'wp'@'localhost';
SQL

# A copy of the tree (symlinks would find Debian's wp-config.php, which reads
# /etc/wordpress), with a configuration of its own.
cp -a /usr/share/wordpress "$dir/site"
rm -f "$dir/site/wp-config.php" "$dir/site/.htaccess"
mkdir -p "$dir/content/plugins" "$dir/content/themes" "$dir/content/uploads"
port="$(php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false); echo substr($n, strrpos($n, ":") + 1);')"
url="http://127.0.0.1:$port"
cat >"$dir/site/wp-config.php" <<PHP
<?php
define('DB_NAME', 'wp');
define('DB_USER', 'wp');
define('DB_PASSWORD', 'wp');
define('DB_HOST', 'localhost:$sock');
define('DB_CHARSET', 'utf8mb4');
define('DB_COLLATE', '');
define('WP_CONTENT_DIR', '$dir/content');
define('WP_ENVIRONMENT_TYPE', 'local');
define('WP_HOME', '$url');
define('WP_SITEURL', '$url');
define('DISABLE_WP_CRON', true);
define('AUTOMATIC_UPDATER_DISABLED', true);
foreach (['AUTH_KEY','SECURE_AUTH_KEY','LOGGED_IN_KEY','NONCE_KEY','AUTH_SALT','SECURE_AUTH_SALT','LOGGED_IN_SALT','NONCE_SALT'] as \$k) define(\$k, 'test-only-' . \$k);
\$table_prefix = 'wp_';
if (!defined('ABSPATH')) define('ABSPATH', __DIR__ . '/');
require_once ABSPATH . 'wp-settings.php';
PHP

# The install (as install.php?step=2 does it), the users, their application
# passwords and the categories, in one php process.
cat >"$dir/setup.php" <<'PHP'
<?php
$_SERVER['HTTP_HOST'] = '127.0.0.1';
$_SERVER['REQUEST_URI'] = '/wp-admin/install.php';
define('WP_INSTALLING', true);
// No mail leaves a test site.
function wp_mail() { return true; }
require $argv[1] . '/wp-load.php';
require_once ABSPATH . 'wp-admin/includes/upgrade.php';
$r = wp_install('Local test site', 'editor1', 'editor1@example.invalid', false, '', 'editor1-login-pw');
if (is_wp_error($r)) { fwrite(STDERR, $r->get_error_message() . "\n"); exit(1); }
$reader = wp_create_user('reader1', 'reader1-login-pw', 'reader1@example.invalid');
(new WP_User($reader))->set_role('contributor');
$out = '';
foreach (['editor1' => 1, 'reader1' => $reader] as $name => $id) {
  $made = WP_Application_Passwords::create_new_application_password($id, ['name' => 'moling tests']);
  if (is_wp_error($made)) { fwrite(STDERR, $made->get_error_message() . "\n"); exit(1); }
  $out .= strtoupper($name) . "_PASSWORD='" . $made[0] . "'\n";
}
foreach (['要闻', '国内'] as $c) wp_insert_term($c, 'category');
update_option('permalink_structure', '');
echo $out;
PHP
php "$dir/setup.php" "$dir/site" >"$dir/passwords" 2>"$dir/setup.log"

PHP_CLI_SERVER_WORKERS=4 setsid php -S "127.0.0.1:$port" -t "$dir/site" >"$dir/php.log" 2>&1 &
echo $! >"$dir/php.pid"

for _ in $(seq 50); do
  php -r 'exit(@file_get_contents($argv[1]) === false ? 1 : 0);' "$url/" 2>/dev/null && break
  sleep 0.1
done
{
  echo "WP_URL='$url'"
  echo "WP_ADMIN_USER='editor1'"
  echo "WP_READER_USER='reader1'"
  cat "$dir/passwords"
} >"$dir/wp.env"
echo "wp-local: WordPress at $url (settings in $dir/wp.env)"
