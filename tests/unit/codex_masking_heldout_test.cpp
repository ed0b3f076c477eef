// A held-out measure of the agent's masking: forms as the documentation of
// tools, libraries and services shows them (connection and login calls, SDK
// constructors, crypto calls, password options of command-line clients,
// token formats, credential files, SQL, references with defaults), none of
// which the masking rules were written from. It is measured, not tuned on:
// each form that shows any part of its secret is counted, and the forms
// that showed one when the set was first measured are listed, so that a
// form masked once stays masked and the count can only go down. Measured
// once: 17 of 227 forms showed part of a secret, and 4 of 20 ordinary lines
// came back changed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/codex/inspect.h"
#include "masking_heldout.h"
#include "commands/codex/masking/redact.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::commands::codex;
using quarn::test::shows_part;

namespace {

// One form: the file it stands in (its name decides how a preview masks
// it), its text, and the secrets in it.
struct HeldOut {
  const char* file;
  std::string text;
  std::vector<std::string> secrets;
};

// Connection, login, crypto and client constructors of libraries and SDKs.
const std::vector<HeldOut>& constructor_forms() {
  static const std::vector<HeldOut> forms = {
      {"db.py", R"(conn = psycopg2.connect("dbname=shop user=app host=db password=Wq3nZ8rT1v"))", {"Wq3nZ8rT1v"}},
      {"db.py", R"(conn = psycopg2.connect("host='db' dbname='shop' user='app' password='teddy2003x'"))", {"teddy2003x"}},
      {"s3.py", R"(client = Minio("play.min.io", access_key="Q3AM3UQ867SPQQA43P2F", secret_key="zuf+tfteSlswRu7BJ86wekitnifILbZam1KYY3TG"))",
       {"zuf+tfteSlswRu7BJ86wekitnifILbZam1KYY3TG"}},
      {"s3.js", "  secretKey: 'kPj1qBGPMDaK9DPn1ML/42TfevwaYlxRdeTgc8xc'", {"kPj1qBGPMDaK9DPn1ML/42TfevwaYlxRdeTgc8xc"}},
      {"search.py", R"(es = Elasticsearch("https://localhost:9200", basic_auth=("elastic", "Vx2pLq9sKd")))", {"Vx2pLq9sKd"}},
      {"search.py", R"(client = Elasticsearch(cloud_id=CLOUD_ID, basic_auth=("elastic", "bonsai-cool-77")))", {"bonsai-cool-77"}},
      {"search.js", "const client = new Client({ node: 'https://elastic:Rt5yHn3jKl@localhost:9200' })", {"Rt5yHn3jKl"}},
      {"search.js", "    host: 'es1.internal.org', auth: 'user:Ea7uthQz4p', protocol: 'https',", {"Ea7uthQz4p"}},
      {"mq.py", "credentials = pika.PlainCredentials('guest', 'blue-valentines-42')", {"blue-valentines-42"}},
      {"mq.js", "const conn = await amqp.connect('amqp://app:Ka8sWp2vLm@rabbit:5672/vhost');", {"Ka8sWp2vLm"}},
      {"mail.js", "    pass: 'QAZ1007wsx1007'", {"QAZ1007wsx1007"}},
      {"mail.js", "  auth: { user: 'admin@example.io', pass: 'Nm7dXq4zPe' }", {"Nm7dXq4zPe"}},
      {"mail.js", "let transporter = nodemailer.createTransport('smtps://user%40example.com:Sm9tpQx7Lr@smtp.example.com');",
       {"Sm9tpQx7Lr"}},
      {"Ssh.java", "session.setPassword(\"Js7chPwQ2x\");", {"Js7chPwQ2x"}},
      {"Mailer.java", "    return new PasswordAuthentication(\"user@example.com\", \"Ma1lPwZ8kq\");", {"Ma1lPwZ8kq"}},
      {"deploy.rb", "Net::SSH.start('host', 'deploy', password: \"Ss5hQw8rTy\") do |ssh|", {"Ss5hQw8rTy"}},
      {"deploy.rb", "Net::SFTP.start('host', 'deploy', :password => 'Sf7tpXc3Vb') do |sftp|", {"Sf7tpXc3Vb"}},
      {"mailer.php", "$mail->Password   = 'Ph9mlRt4Yu';", {"Ph9mlRt4Yu"}},
      {"ssh.py", R"(client.connect(hostname, username="deploy", passphrase="Pp4rmkQz7x"))", {"Pp4rmkQz7x"}},
      {"sftp.py", "with pysftp.Connection('host', username='me', private_key_pass='Pk3yPsWq9z') as sftp:", {"Pk3yPsWq9z"}},
      {"ftp.py", "ftp = FTP('ftp.example.com', 'anon', 'Ft9pLgQx2w')", {"Ft9pLgQx2w"}},
      {"mongo.py", "client = MongoClient('mongodb://root:Mg7oPq2xZa@localhost:27017/')", {"Mg7oPq2xZa"}},
      {"cache.py", R"(r = redis.from_url("redis://:Rd5sQx8vLp@localhost:6379/0"))", {"Rd5sQx8vLp"}},
      {"cache.go", R"(rdb := redis.NewClient(&redis.Options{Addr: "localhost:6379", Password: "Gr3dQz9xWv", DB: 0}))", {"Gr3dQz9xWv"}},
      {"sms.py", "client = Client(\"AC2c25da7f08059bb212cc01c7efb79d68\", \"2a025eb38d43929f38914707a8e108d7\")",
       {"2a025eb38d43929f38914707a8e108d7"}},
      {"bot.py", "auth = tweepy.OAuthHandler(\"mOUh0asBpemeJZkkmkIbIikb\", \"IpSlO0m61u9H6emwRYuH0hLTaEgwpZe9jkq0\")",
       {"IpSlO0m61u9H6emwRYuH0hLTaEgwpZe9jkq0"}},
      {"aws.py", "session = boto3.Session('AKIAIOSFODNN7EXAMPLE', 's/5Ov61IH2xndp6ZREznC2e+n/DeM7Vt5kShgBpK')",
       {"s/5Ov61IH2xndp6ZREznC2e+n/DeM7Vt5kShgBpK"}},
      {"Mail.cs", "smtp.Credentials = new NetworkCredential(\"mailer\", \"Nc4rZp8wQx\");", {"Nc4rZp8wQx"}},
      {"Blob.cs",
       "var credential = new StorageSharedKeyCredential(\"shopdata\", \"cbw3+FQw+JslC1dGUNouDIyIwN3jMKa4fbjsZlVO4jdkAEW8ey0CrrcLQ87HnNwTLzTngdLna5EcLcXE2m3W9i==\");",
       {"cbw3+FQw+JslC1dGUNouDIyIwN3jMKa4fbjsZlVO4jdkAEW8ey0CrrcLQ87HnNwTLzTngdLna5EcLcXE2m3W9i=="}},
      {"Search.cs", "var client = new SearchClient(endpoint, \"hotels\", new AzureKeyCredential(\"2c25da7f08059bb212cc01c7efb79d6f\"));",
       {"2c25da7f08059bb212cc01c7efb79d6f"}},
      {"crypt.py", "cipher = AES.new(b'K9x!pQ2#zR7$wL4m', AES.MODE_EAX)", {"K9x!pQ2#zR7$wL4m"}},
      {"sign.go", "signed, err := token.SignedString([]byte(\"Gj9wtKeyR4xP\"))", {"Gj9wtKeyR4xP"}},
      {"sign.go", "mac := hmac.New(sha256.New, []byte(\"Gh1macKeyP5z\"))", {"Gh1macKeyP5z"}},
      {"Jwt.java", "Algorithm algorithm = Algorithm.HMAC256(\"Au0thKeyZ7qW\");", {"Au0thKeyZ7qW"}},
      {"sign.php", "$sig = hash_hmac('sha256', $payload, 'Ph3hmacKeyWq');", {"Ph3hmacKeyWq"}},
      {"enc.php", "$out = openssl_encrypt($data, 'aes-256-cbc', 'Op9enKeyQx4z', 0, $iv);", {"Op9enKeyQx4z"}},
      {"sign.rb", "digest = OpenSSL::HMAC.hexdigest('SHA256', 'Rb5hmacKeyZq', data)", {"Rb5hmacKeyZq"}},
      {"db.py", "engine = create_engine(\"postgresql+psycopg2://scott:Tg8rQz3xLp@localhost/test\")", {"Tg8rQz3xLp"}},
      {"db.py", "cnxn = pyodbc.connect('DRIVER={ODBC Driver 18 for SQL Server};SERVER=db;DATABASE=shop;UID=sa;PWD=Od9bcPwQx2')",
       {"Od9bcPwQx2"}},
      {"ora.py", "connection = cx_Oracle.connect('scott', 'Tiger7QxZp', 'db/orclpdb1')", {"Tiger7QxZp"}},
      {"ldap.py", "conn = Connection(server, 'cn=admin,dc=example,dc=com', 'Ld4pPwQz8x', auto_bind=True)", {"Ld4pPwQz8x"}},
      {"ldap.py", "l.simple_bind_s(\"cn=admin,dc=example,dc=com\", \"Ld5pBindQ2\")", {"Ld5pBindQ2"}},
      {"mail.py", "server.login('me@example.com', 'Sm7tpLgQ3z')", {"Sm7tpLgQ3z"}},
      {"pop.py", "M.pass_('Pp3opPassQ')", {"Pp3opPassQ"}},
      {"db.py", "db = pymysql.connect(host='localhost', user='user', passwd='Pm9ysqlQx4', db='db')", {"Pm9ysqlQx4"}},
      {"db.py", "db = MySQLdb.connect(\"localhost\", \"testuser\", \"Mq8dbPwZx3\", \"TESTDB\")", {"Mq8dbPwZx3"}},
      {"db.js", "const client = new pg.Client({ connectionString: 'postgresql://dbuser:Pg7secQx2w@database.server.com:3211/mydb' })",
       {"Pg7secQx2w"}},
      {"db.js", "const sequelize = new Sequelize('database', 'username', 'Sq4lzPwQx9', { host: 'localhost', dialect: 'mysql' });",
       {"Sq4lzPwQx9"}},
      {"graph.js", "const driver = neo4j.driver('neo4j://localhost', neo4j.auth.basic('neo4j', 'Ne4jPwQx7z'))", {"Ne4jPwQx7z"}},
      {"graph.py", "driver = GraphDatabase.driver(URI, auth=(\"neo4j\", \"Nj5pyPwZ8q\"))", {"Nj5pyPwZ8q"}},
      {"cql.py", "auth_provider = PlainTextAuthProvider('cassandra', 'Cs4ndPwQz7')", {"Cs4ndPwQz7"}},
      {"tsdb.py", "client = InfluxDBClient('localhost', 8086, 'root', 'Inf7xPwQz2', 'example')", {"Inf7xPwQz2"}},
      {"jira.py", "jira = JIRA('https://jira.example.com', basic_auth=('admin', 'Ji7raPwQx4'))", {"Ji7raPwQx4"}},
      {"http.py", "r = requests.get('https://api.example.com/user', auth=('user', 'Rq8stPwZx3'))", {"Rq8stPwZx3"}},
      {"http.py", "client = httpx.Client(auth=(\"my_user\", \"Hx5tpPwQz8\"))", {"Hx5tpPwQz8"}},
      {"http.py", "auth = aiohttp.BasicAuth('user', 'Ai7ohPwQx3')", {"Ai7ohPwQx3"}},
      {"fetch.js", "headers: { Authorization: 'Basic ' + btoa('user:Ft4chPwQz9') },", {"Ft4chPwQz9"}},
      {"ssh.go", "Auth: []ssh.AuthMethod{ssh.Password(\"Gs7shPwQz4\")},", {"Gs7shPwQz4"}},
      {"db.go", "db, err := sql.Open(\"sqlserver\", \"sqlserver://sa:Ms9sqlPwQ4@localhost:1433?database=shop\")", {"Ms9sqlPwQ4"}},
      {"mq.go", "conn, err := amqp.Dial(\"amqp://guest:Gq2amqpWx7@localhost:5672/\")", {"Gq2amqpWx7"}},
      {"http.rs", "let res = client.get(url).basic_auth(\"user\", Some(\"Rs5tPwQz8x\")).send()?;", {"Rs5tPwQz8x"}},
      {"Api.cs", "client.DefaultRequestHeaders.Authorization = new AuthenticationHeaderValue(\"Bearer\", \"WPGFFHf0n2ZIn76X0A7jVfSjczPokuXZ\");",
       {"WPGFFHf0n2ZIn76X0A7jVfSjczPokuXZ"}},
      {"db.php", "$conn = new mysqli(\"localhost\", \"user\", \"Mq3liPwZx8\", \"db\");", {"Mq3liPwZx8"}},
      {"cache.php", "$redis->auth('Pr4edisQx9');", {"Pr4edisQx9"}},
      {"db.php", "$dbh = new PDO('mysql:host=localhost;dbname=test', 'root', 'Pd4oPwQz9x');", {"Pd4oPwQz9x"}},
  };
  return forms;
}

// Password options of command-line clients, and passwords handed to a
// tool's standard input.
const std::vector<HeldOut>& command_line_forms() {
  static const std::vector<HeldOut> forms = {
      {"run.sh", "clickhouse-client --host db --secure --port 9440 --user default --password Ch8ckPwQz4", {"Ch8ckPwQz4"}},
      {"run.sh", "clickhouse-client -m -u admin --password Ch9ckPwQz5", {"Ch9ckPwQz5"}},
      {"run.sh", "influx -username admin -password 'If5luxPwQ8'", {"If5luxPwQ8"}},
      {"run.sh", "psql \"postgresql://app:Ps8qlPwQz3@db/shop\" -c 'select 1'", {"Ps8qlPwQz3"}},
      {"run.sh", "mongodump --uri=\"mongodb://app:Md5mpPwQz2@db/shop\" --out /backup", {"Md5mpPwQz2"}},
      {"run.sh", "redis-cli --user app --pass Rc4liPwQz7 ping", {"Rc4liPwQz7"}},
      {"run.sh", "rabbitmqctl change_password guest Rm8qPwQz3x", {"Rm8qPwQz3x"}},
      {"run.sh", "svn checkout https://svn.example.com/repo --username me --password Sv7nPwQz2x", {"Sv7nPwQz2x"}},
      {"run.sh", "wget --http-user=me --http-passwd=Wg5htPwQz9 https://example.com/f", {"Wg5htPwQz9"}},
      {"run.sh", "curl --oauth2-bearer Cu7rlTkQz8x https://api.example.com", {"Cu7rlTkQz8x"}},
      {"run.sh", "http -a user:Ht6tpiePwQz https://httpbin.org/basic-auth/user/pass", {"Ht6tpiePwQz"}},
      {"run.sh", "http --auth-type=bearer --auth=Ht8bearQz3x example.org", {"Ht8bearQz3x"}},
      {"run.sh", "echo Dk5rPwQz8xLm | docker login --username me --password-stdin", {"Dk5rPwQz8xLm"}},
      {"run.sh", "printf '%s' 'Vp7nPwQz3x' | sudo -S systemctl restart nginx", {"Vp7nPwQz3x"}},
      {"run.sh", "az login --service-principal -u http://app -p Az8lgPwQz4 --tenant contoso.onmicrosoft.com", {"Az8lgPwQz4"}},
      {"run.sh", "az storage blob upload --account-name acct --account-key CdY341DcVx+0db1svUmWgNuqyXLR/oFVVvNPEjTajfn= -f a.txt",
       {"CdY341DcVx+0db1svUmWgNuqyXLR/oFVVvNPEjTajfn="}},
      {"run.sh", "vault login hvs.CAESIJlWh2m7QxZp8sWq4tNvYb3kR9dLc0eF", {"CAESIJlWh2m7QxZp8sWq4tNvYb3kR9dLc0eF"}},
      {"run.sh", "oc login -u developer -p Oc7lgPwQz4 https://api.example.com:6443", {"Oc7lgPwQz4"}},
      {"run.sh", "snmpwalk -v3 -l authPriv -u snmpuser -a SHA -A Sn4mpAuthQz -x AES -X Sn5mpPrivQx 10.0.0.1 system",
       {"Sn4mpAuthQz", "Sn5mpPrivQx"}},
      {"run.sh", "ipmitool -I lanplus -H 10.0.0.5 -U admin -P Ip7miPwQz3 chassis status", {"Ip7miPwQz3"}},
      {"run.sh", "mosquitto_pub -h broker -u app -P Mq4ttPwQz8 -t topic -m hi", {"Mq4ttPwQz8"}},
      {"run.sh", "bcp db.dbo.t out t.dat -S srv -U sa -P Bc5pPwQz7x -c", {"Bc5pPwQz7x"}},
      {"run.sh", "nzsql -d db -u admin -pw Nz3sqlPwQ8", {"Nz3sqlPwQ8"}},
      {"run.sh", "db2 connect to sample user db2inst1 using Db2PwQz7xL", {"Db2PwQz7xL"}},
      {"run.sh", "isql -v ShopDSN appuser Is6qlPwQz3", {"Is6qlPwQz3"}},
      {"run.sh", "sqlplus -s scott/Tg4erPwQz8@orcl @report.sql", {"Tg4erPwQz8"}},
      {"run.sh", "expdp system/Ex8dpPwQz2@pdb1 schemas=hr directory=dp", {"Ex8dpPwQz2"}},
      {"run.sh", "mysqladmin -u root -pMa3dmPwQz7 status", {"Ma3dmPwQz7"}},
      {"run.sh", "gpg --batch --pinentry-mode loopback --passphrase 'Gp5gPhrQz8' -d file.gpg", {"Gp5gPhrQz8"}},
      {"run.sh", "openssl enc -aes-256-cbc -k Os3slKeyQz8 -in a -out a.enc", {"Os3slKeyQz8"}},
      {"run.sh", "openssl enc -aes-256-cbc -K 578a81645304b0bfaaa908051edb0ed56783b87906f1c94f03f524c818429304 -iv 00112233445566778899aabbccddeeff -in a",
       {"578a81645304b0bfaaa908051edb0ed56783b87906f1c94f03f524c818429304"}},
      {"run.sh", "7za a -pSz7PwQx4 -mhe=on backup.7z data", {"Sz7PwQx4"}},
      {"run.sh", "unrar x -pUr4arPwQz archive.rar", {"Ur4arPwQz"}},
      {"run.sh", "pdftk in.pdf output out.pdf user_pw Pdf7UsrQz3 owner_pw Pdf8OwnQz4", {"Pdf7UsrQz3", "Pdf8OwnQz4"}},
      {"run.sh", "ncftpput -u me -p Nc8ftpQz3x ftp.example.com /www index.html", {"Nc8ftpQz3x"}},
      {"run.sh", "lftp -e \"set ftp:ssl-force true; open -u deploy,Lf4tpPwQz ftp.example.com\"", {"Lf4tpPwQz"}},
      {"run.sh", "smbclient -U 'DOMAIN\\user%Sm3bPwQz8x' //srv/share", {"Sm3bPwQz8x"}},
      {"run.sh", "mount -t cifs //srv/share /mnt -o user=me,pass=Mc4ifsPwQz", {"Mc4ifsPwQz"}},
      {"run.sh", "wpa_passphrase Office Wp5aPskQz9", {"Wp5aPskQz9"}},
      {"run.sh", "rclone config create remote sftp host=h user=me pass=Rc8lnObscQ", {"Rc8lnObscQ"}},
      {"run.sh", "BORG_PASSPHRASE='Bg7orgPhQz' borg create /repo::arch ~", {"Bg7orgPhQz"}},
      {"run.sh", "git clone https://oauth2:Xk8vQ2mZt4Lp9sWn3Rb7@gitlab.example.com/group/repo.git", {"Xk8vQ2mZt4Lp9sWn3Rb7"}},
      {"run.sh", "git -c http.extraHeader=\"Authorization: Basic dXNlcjpHaXQ0UHdRejg=\" clone https://host/repo",
       {"dXNlcjpHaXQ0UHdRejg="}},
      {"run.sh", "curl -H \"X-Auth-Key: Cf4authKeyQz8\" -H \"X-Auth-Email: me@example.com\" https://api.cloudflare.com/client/v4/zones",
       {"Cf4authKeyQz8"}},
      {"run.sh", "curl -X POST -H \"DD-API-KEY: 2c25da7f08059bb212cc01c7efb79d6e\" https://api.datadoghq.com/api/v1/validate",
       {"2c25da7f08059bb212cc01c7efb79d6e"}},
      {"run.sh", "curl -s --user 'api:key-3ax6xnjp29jd6fds4gc373sgvjxteol0' https://api.mailgun.net/v3/domains",
       {"3ax6xnjp29jd6fds4gc373sgvjxteol0"}},
      {"run.sh", "echo 'Hp5ssQz8wX' | passwd --stdin deploy", {"Hp5ssQz8wX"}},
      {"run.sh", "echo -e \"Sp4bPwQz7x\\nSp4bPwQz7x\" | smbpasswd -s -a deploy", {"Sp4bPwQz7x"}},
      {"run.sh", "cryptsetup open /dev/sdb1 vault --key-file=- <<< \"Cr7ypQz8xW\"", {"Cr7ypQz8xW"}},
      {"run.sh", "sshpass -d 3 rsync -a dist/ host:/www 3<<< \"Ss7hpFdQz4\"", {"Ss7hpFdQz4"}},
      {"run.sh", "java -jar app.jar --spring.datasource.password=Sb4tPwQz8x", {"Sb4tPwQz8x"}},
      {"run.sh", "mvn deploy -Dgpg.passphrase=Mv5nPhrQz3", {"Mv5nPhrQz3"}},
      {"run.sh", "keytool -genkeypair -alias app -keystore ks.p12 -storepass Kt6lStrQz4 -keypass Kt7lKeyQz5", {"Kt6lStrQz4", "Kt7lKeyQz5"}},
      {"run.sh", "ansible-playbook site.yml -e \"ansible_become_pass=An4sbPwQz8\"", {"An4sbPwQz8"}},
      {"run.sh", "docker run -e MYSQL_ROOT_PASSWORD=Dm5rPwQz3x -d mysql:8", {"Dm5rPwQz3x"}},
      {"run.sh", "docker run -e POSTGRES_PASSWORD=Dp6gPwQz4x -d postgres", {"Dp6gPwQz4x"}},
      {"run.sh", "heroku config:set STRIPE_KEY=sk_live_FV3WdQYi4XTQKmKbo6QbOYAM", {"FV3WdQYi4XTQKmKbo6QbOYAM"}},
      {"run.sh", "gh secret set API_KEY --body \"Gh5sBdyQz8x\"", {"Gh5sBdyQz8x"}},
      {"run.sh", "fly secrets set DATABASE_URL=postgres://app:Fl7yPwQz3x@db.internal:5432/shop", {"Fl7yPwQz3x"}},
  };
  return forms;
}

// Tokens by the formats their services document.
const std::vector<HeldOut>& token_forms() {
  static const std::vector<HeldOut> forms = {
      {"notes.txt",
       "key: sk-ant-api03-w2Wx1Bn6NeDStmQoUoWYIvk4gK_8kqwch6_LtsznLZNOv-an5o0ueBPYXBahR6ccEq71pRQQS7ZSUywfqoIxXP5VU4PEpAA",
       {"w2Wx1Bn6NeDStmQoUoWYIvk4gK_8kqwch6_LtsznLZNOv-an5o0ueBPYXBahR6ccEq71pRQQS7ZSUywfqoIxXP5VU4PEpAA"}},
      {"notes.txt", "OPENROUTER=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",
       {"24ecd60dbdb10aa33e9ebb473795244fa8378b6ac08b4474c97a77b78d96b461"}},
      {"notes.txt", "svc sk-svcacct-Fk3KRlOe5IJhy3T6VTyflUKsQLPYhjIAD975mCiKTF_nEPqsrb1bwrNxMN7zICq5ahJmFslZj0",
       {"Fk3KRlOe5IJhy3T6VTyflUKsQLPYhjIAD975mCiKTF_nEPqsrb1bwrNxMN7zICq5ahJmFslZj0"}},
      {"notes.txt", "id ABIAHTLWE3GPWGCMQEIL", {"HTLWE3GPWGCMQEIL"}},
      {"notes.txt", "id ACCAXBTIOW0B0RBC5LZU", {"XBTIOW0B0RBC5LZU"}},
      {"app.js", "const square = new SquareClient({ accessToken: 'EAAAk7vmCxEvvuTDf8QM9aeSNCT6kuM2RyYs7kPgyqRI3_ZS_a_dYCOzZrs8fDdK' });",
       {"k7vmCxEvvuTDf8QM9aeSNCT6kuM2RyYs7kPgyqRI3_ZS_a_dYCOzZrs8fDdK"}},
      {"push.sh", "dotnet nuget push pkg.nupkg --api-key oy2eg67i0wka0vnx3634h6vsacqj0kmxy5wx5q6t50zbou --source nuget.org",
       {"eg67i0wka0vnx3634h6vsacqj0kmxy5wx5q6t50zbou"}},
      {"dbx.py",
       "dbx = dropbox.Dropbox(\"sl.K9WjGq8b-jROAnNO0qVkD2aFKy6EYK9QXYK5QCgPZqCsOhetbGZFGAah58XzHCzlQEBKqxfdTnLxoLmPaj9e3GRDcU_utrrnKTW1z-9RLtmb2N9CiAj1hOgEkV9q8D7E92e2vnDE\")",
       {"K9WjGq8b-jROAnNO0qVkD2aFKy6EYK9QXYK5QCgPZqCsOhetbGZFGAah58XzHCzlQEBKqxfdTnLxoLmPaj9e3GRDcU_utrrnKTW1z-9RLtmb2N9CiAj1hOgEkV9q8D7E92e2vnDE"}},
      {"nim.py", "client = OpenAI(base_url=\"https://integrate.api.nvidia.com/v1\", api_key=\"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\")",
       {"oAMGNkrvpUJV6Jz5hQWwfA0Lr7YcT3J2R18xpblRZfhaz94Nw-Fzgn6ML7jM0mDJ"}},
      {"search.py", "tavily_client = TavilyClient(\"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\")", {"OtRI8v1TVormskhcyec6y7Cx2lwF24Vv"}},
      {"astra.env", "ASTRA_DB_APPLICATION_TOKEN=AstraCS:LpHbejPLxqZLSuOzxNIjzGtT:12016dd2e357864413817dd68df702e13e5095ae80373c2f37560b7d73a3186f",
       {"12016dd2e357864413817dd68df702e13e5095ae80373c2f37560b7d73a3186f"}},
      {"ship.rb", "client = EasyPost::Client.new(api_key: 'EZAKfoFyFkLEPYPqBMcUWIpm2ALz2GAehwvcXFmpCurWWENokvGqxZXSxU')",
       {"foFyFkLEPYPqBMcUWIpm2ALz2GAehwvcXFmpCurWWENokvGqxZXSxU"}},
      {"bot.js", "client.login('MTExerWe2QcPcD5V1XZd1TFEbG.enPHAE.sRRlfn6_5MiyvPD0xnRwBSGnw1CKXRytf82GDB');",
       {"sRRlfn6_5MiyvPD0xnRwBSGnw1CKXRytf82GDB"}},
      {"credentials.tfrc.txt", "  token = \"7VUL1QZ3jppdc1.atlasv1.pm1eBplLCphTt6qwqdOxb7nfVpz39nafrinZrUcSiqwCK3TJYfgsPS1hYuzBNztngxJ\"",
       {"pm1eBplLCphTt6qwqdOxb7nfVpz39nafrinZrUcSiqwCK3TJYfgsPS1hYuzBNztngxJ"}},
      {"deploy.yml", "      FLY_API_TOKEN: FlyV1 fm2_+GQKqmFJEfrF+WpswBHYz0rSHcWB9vI3H48O2h6sFJYtLgwhNzqMlfhMlsb7SLBmwUcmRljQAI65zxIlzLm2FZE6J63LQTNdvS+RjhJWT4dj+JuM7xNnOWdz",
       {"+GQKqmFJEfrF+WpswBHYz0rSHcWB9vI3H48O2h6sFJYtLgwhNzqMlfhMlsb7SLBmwUcmRljQAI65zxIlzLm2FZE6J63LQTNdvS+RjhJWT4dj+JuM7xNnOWdz"}},
      {"irc.cfg", "PASS oauth:gy4fwb09l7q1h2ot3i0kpul25p673x", {"gy4fwb09l7q1h2ot3i0kpul25p673x"}},
      {"okta.sh", "curl -H \"Authorization: SSWS 00o7jHkmwudw9tmEjDWRO3FDYJnQc4GVTEou1C8d5c\" https://dev.okta.com/api/v1/users",
       {"o7jHkmwudw9tmEjDWRO3FDYJnQc4GVTEou1C8d5c"}},
      {"mail.ts", "const resend = new Resend('re_m5804duU_DbObzfZz8R7Vf0ZCrPaCUoiR');", {"DbObzfZz8R7Vf0ZCrPaCUoiR"}},
      {"ph.py", "posthog = Posthog(personal_api_key='phx_IFJ8bInJzeHWdTBoGJg4idX4g569EWbCq0sySEXZIcp', host='https://eu.posthog.com')",
       {"IFJ8bInJzeHWdTBoGJg4idX4g569EWbCq0sySEXZIcp"}},
      {"embed.sh", "curl https://api.jina.ai/v1/embeddings -H \"Authorization: Bearer jina_SdDa8r3d09rsnTAnS4bq5s9MCxQDK7rH5rJgnujNL3WQn3g5HzWnaFsiGqIw\"",
       {"SdDa8r3d09rsnTAnS4bq5s9MCxQDK7rH5rJgnujNL3WQn3g5HzWnaFsiGqIw"}},
      {"op.sh", "export OP_SERVICE_ACCOUNT_TOKEN=ops_eyJMDP7yUj6CZg6edrY63HZHptIyocxTezK0m29yKZr28wjQcGj58e9pWvoZ7yYkOrb97kmEXmbY7MvCsbd",
       {"MDP7yUj6CZg6edrY63HZHptIyocxTezK0m29yKZr28wjQcGj58e9pWvoZ7yYkOrb97kmEXmbY7MvCsbd"}},
      {"llm.py", "client = Cerebras(api_key=\"csk-qh5qjgmd7rgtqyo01vpip67jges5admjg64uobzgn0eehua8\")",
       {"qh5qjgmd7rgtqyo01vpip67jges5admjg64uobzgn0eehua8"}},
      {"gh.py", "g = Github(auth=Auth.Token(\"ghp_a6TkS0ODTgtcrymps7S8NZWGuI1dj9GdZuoDR\"))", {"a6TkS0ODTgtcrymps7S8NZWGuI1dj9GdZuoDR"}},
      {"pay.rb", "Stripe.api_key = 'sk_test_FMcX10jg94KkP55bOXB6IJ4tzyvtQfsl'", {"FMcX10jg94KkP55bOXB6IJ4tzyvtQfsl"}},
      {"pay.js", "const stripe = require('stripe')('rk_live_gYudKnKBZiNlV0t0H8BpZUD8Bnj5rYGugISt');", {"gYudKnKBZiNlV0t0H8BpZUD8Bnj5rYGugISt"}},
      {"cloud.py", "cloudinary.config(cloudinary_url=\"cloudinary://123456789012345:mwyPZkKLQ2G693XWixGVZeLx6va3@demo\")",
       {"mwyPZkKLQ2G693XWixGVZeLx6va3"}},
      {"maps.html", "<script src=\"https://maps.googleapis.com/maps/api/js?key=AIzaSyVqJdo4DlxGp9tGBG5MU95UNKikOKZZOqJ\"></script>",
       {"SyVqJdo4DlxGp9tGBG5MU95UNKikOKZZOqJ"}},
      {"notify.py", "requests.post(\"https://hooks.slack.com/services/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\", json=msg)",
       {"ikOKZZOqJU1r1ZLJCV4J9uca"}},
      {"grafana.sh", "curl -H \"Authorization: Bearer glsa_m3mZXBoGm2nKtSz7tEvY0w8STO2w_ab12cd34\" https://grafana.example.com/api/dashboards",
       {"m3mZXBoGm2nKtSz7tEvY0w8STO2w"}},
      {"hf.py", "login(token=\"hf_EZzozRRp711b6JVjbITMFgA3FV3WdQYi4X\")", {"EZzozRRp711b6JVjbITMFgA3FV3WdQYi4X"}},
      {"ai.py", "client = Groq(api_key=\"gsk_mwyPZkKLQ2G693XWixGVZeLx6va3zLfw7lcmVqJdo4Dl\")",
       {"mwyPZkKLQ2G693XWixGVZeLx6va3zLfw7lcmVqJdo4Dl"}},
  };
  return forms;
}

// Credential files of further tools and services, by their names.
const std::vector<HeldOut>& credential_file_forms() {
  static const std::vector<HeldOut> forms = {
      {"/home/me/.m2/settings.xml", "<server>\n  <id>ossrh</id>\n  <username>me</username>\n  <password>Mv7nSetQz4</password>\n</server>",
       {"Mv7nSetQz4"}},
      {"/home/me/.gradle/gradle.properties", "signing.keyId=24875D73\nsigning.password=Gr4dSgnQz8\nnexusPass=Gr5dNxsQz9",
       {"Gr4dSgnQz8", "Gr5dNxsQz9"}},
      {"/home/me/.sbt/.credentials", "realm=Sonatype Nexus Repository Manager\nhost=oss.sonatype.org\nuser=me\npassword=Sb7tCrdQz3",
       {"Sb7tCrdQz3"}},
      {"/home/me/.cargo/credentials.toml", "[registry]\ntoken = \"cioa5ptLq8WzR3xVm7pN2sB9tY4hK6j\"", {"a5ptLq8WzR3xVm7pN2sB9tY4hK6j"}},
      {"/home/me/.gem/credentials", "---\n:rubygems_api_key: rubygems_2a025eb38d43929f38914707a8e108d72c25da7f08059bb2",
       {"2a025eb38d43929f38914707a8e108d72c25da7f08059bb2"}},
      {"/home/me/.config/pip/pip.conf", "[global]\nindex-url = https://me:Pi8pPwQz3x@pypi.example.com/simple", {"Pi8pPwQz3x"}},
      {"/home/me/project/NuGet.Config",
       "<packageSourceCredentials>\n  <corp>\n    <add key=\"Username\" value=\"me\" />\n    <add key=\"ClearTextPassword\" value=\"Nu4gtPwQz8\" />\n  </corp>\n</packageSourceCredentials>",
       {"Nu4gtPwQz8"}},
      {"/home/me/.config/hub", "github.com:\n- user: me\n  oauth_token: 0e7d48aa0eaa635b3079a795aa5d65af01c241f9\n  protocol: https",
       {"0e7d48aa0eaa635b3079a795aa5d65af01c241f9"}},
      {"/home/me/.snowsql/config", "[connections]\naccountname = xy12345\nusername = me\npassword = Sn6wCfgQz4", {"Sn6wCfgQz4"}},
      {"/home/me/.dbt/profiles.yml", "shop:\n  outputs:\n    dev:\n      type: postgres\n      user: app\n      pass: Db7tPwQz3x\n      dbname: shop",
       {"Db7tPwQz3x"}},
      {"/home/me/.oci/config", "[DEFAULT]\nuser=ocid1.user.oc1..aaaa\nkey_file=~/.oci/oci_api_key.pem\npass_phrase=Oc5iPhQz8x",
       {"Oc5iPhQz8x"}},
      {"/home/me/.mongorc.js", "db = connect('localhost/admin');\ndb.auth(\"admin\", \"Mr8ongPwQz\");", {"Mr8ongPwQz"}},
      {"/home/me/.ftpconfig", "{\n  \"host\": \"ftp.example.com\",\n  \"user\": \"deploy\",\n  \"pass\": \"Ft5cfgPwQz\"\n}", {"Ft5cfgPwQz"}},
      {"/home/me/.muttrc", "set imap_user = \"me@example.com\"\nset imap_pass = \"Mu4ttPwQz8\"\nset smtp_url = \"smtps://me:Mu5ttSmQz9@smtp.example.com\"",
       {"Mu4ttPwQz8", "Mu5ttSmQz9"}},
      {"/home/me/.offlineimaprc", "[Repository Remote]\ntype = IMAP\nremotehost = imap.example.com\nremoteuser = me\nremotepass = Of7flnPwQz",
       {"Of7flnPwQz"}},
      {"/home/me/.config/transmission-daemon/settings.json", "    \"rpc-password\": \"Tr4nsPwQz8\",\n    \"rpc-username\": \"me\",",
       {"Tr4nsPwQz8"}},
      {"/srv/app/config/database.yml", "production:\n  adapter: postgresql\n  username: app\n  password: Rl4dbPwQz7\n  host: db",
       {"Rl4dbPwQz7"}},
      {"/srv/app/application.properties", "spring.datasource.username=app\nspring.datasource.password=Sp4dsPwQz8\nspring.mail.password=Sp5mlPwQz9",
       {"Sp4dsPwQz8", "Sp5mlPwQz9"}},
      {"/srv/app/config.inc.php", "$cfg['blowfish_secret'] = 'Pm4aBlwQz8xRt2Lp';\n$cfg['Servers'][$i]['host'] = 'localhost';",
       {"Pm4aBlwQz8xRt2Lp"}},
      {"/home/me/.condarc", "channel_alias: https://me:Cd4aPwQz8x@conda.example.com", {"Cd4aPwQz8x"}},
      {"/var/lib/jenkins/credentials.xml", "<privateKeyPassphrase>Jk8nsPhQz3</privateKeyPassphrase>", {"Jk8nsPhQz3"}},
      {"/home/me/.config/rclone/rclone.conf", "[box]\ntype = sftp\nhost = example.com\nuser = me\npass = Rc7loneObQz", {"Rc7loneObQz"}},
  };
  return forms;
}

// SQL statements that set a password or a key.
const std::vector<HeldOut>& sql_forms() {
  static const std::vector<HeldOut> forms = {
      {"users.sql", "ALTER USER 'app'@'localhost' IDENTIFIED BY 'My5qlPwQz8x';", {"My5qlPwQz8x"}},
      {"users.sql", "CREATE USER 'app'@'%' IDENTIFIED BY 'My6qlPwQz9x';", {"My6qlPwQz9x"}},
      {"users.sql", "ALTER USER hr IDENTIFIED BY Or4aclePwQz;", {"Or4aclePwQz"}},
      {"users.sql", "CREATE USER scott IDENTIFIED BY \"Or5aclePwQz\" DEFAULT TABLESPACE users;", {"Or5aclePwQz"}},
      {"users.sql", "ALTER USER hr IDENTIFIED BY Or7newPwQz REPLACE Or8oldPwQz;", {"Or7newPwQz", "Or8oldPwQz"}},
      {"users.sql", "CREATE ROLE app WITH LOGIN PASSWORD 'Pg5roleQz8x';", {"Pg5roleQz8x"}},
      {"users.sql", "CREATE LOGIN app WITH PASSWORD = 'Ms7loginQz3';", {"Ms7loginQz3"}},
      {"users.sql", "SET PASSWORD FOR 'app'@'localhost' = 'My7setPwQz';", {"My7setPwQz"}},
      {"open.sql", "PRAGMA key = 'Sq4lcphrQz8';", {"Sq4lcphrQz8"}},
      {"open.sql", "PRAGMA rekey = 'Sq5lcphrQz9';", {"Sq5lcphrQz9"}},
      {"open.sql", "ATTACH DATABASE 'enc.db' AS enc KEY 'Sq6lcphrQz3';", {"Sq6lcphrQz3"}},
      {"link.sql", "CREATE DATABASE LINK remote CONNECT TO hr IDENTIFIED BY Or6linkPwQz USING 'orcl';", {"Or6linkPwQz"}},
      {"repl.sql", "CHANGE MASTER TO MASTER_HOST='db1', MASTER_USER='repl', MASTER_PASSWORD='My8replQz4';", {"My8replQz4"}},
      {"users.sql", "CREATE USER app IDENTIFIED WITH sha256_password BY 'Ch7userQz4x';", {"Ch7userQz4x"}},
      {"users.sql", "CREATE USER app IDENTIFIED BY 'Ch8userQz5x';", {"Ch8userQz5x"}},
      {"users.sql", "GRANT ALL ON shop.* TO 'app'@'localhost' IDENTIFIED BY 'Mr4iaGrQz8';", {"Mr4iaGrQz8"}},
      {"acl.redis", "ACL SETUSER app on >Rd6aclPwQz ~* +@all", {"Rd6aclPwQz"}},
      {"setup.redis", "CONFIG SET requirepass \"Rd7cfgPwQz\"", {"Rd7cfgPwQz"}},
      {"users.sql", "EXEC sp_addlogin 'app', 'Ms8addQz4x';", {"Ms8addQz4x"}},
      {"db2.sql", "CONNECT TO sample USER db2inst1 USING Db3cnPwQz8;", {"Db3cnPwQz8"}},
      {"key.sql", "CREATE MASTER KEY ENCRYPTION BY PASSWORD = 'Ms4mkPwQz8x';", {"Ms4mkPwQz8x"}},
      {"users.cql", "CREATE ROLE app WITH PASSWORD = 'Cs5roleQz8' AND LOGIN = true;", {"Cs5roleQz8"}},
  };
  return forms;
}

// Literals inside references (defaults, echo inside $(…), here-strings) and
// values continued on the next line.
const std::vector<HeldOut>& reference_forms() {
  static const std::vector<HeldOut> forms = {
      {"run.sh", "DB_PASS=${DB_PASS:-Df8ltPwQz3}", {"Df8ltPwQz3"}},
      {"application.yml", "    password: ${DB_PASSWORD:Sp7ringDfQz}", {"Sp7ringDfQz"}},
      {"application.properties", "mail.smtp.pass=${SMTP_PASS:Sp9smtpQz4}", {"Sp9smtpQz4"}},
      {"run.sh", "export SMTP_PASS=\"$(echo 'Sm4echoQz8')\"", {"Sm4echoQz8"}},
      {"run.sh", "deploy --db-pass=\"${DB_PASS:-Cl7dfltQz2}\" --fast", {"Cl7dfltQz2"}},
      {"run.sh", "openssl rsa -in k.pem -passin stdin -out plain.pem <<< \"Os8slHerQz\"", {"Os8slHerQz"}},
      {"run.sh", "7z x backup.7z -p\"$(echo Sz8vnQz3x)\"", {"Sz8vnQz3x"}},
      {"app.rb", "key = ENV.fetch(\"STRIPE_KEY\") { \"sk_test_mwyPZkKLQ2G693XWixGVZeLx\" }", {"mwyPZkKLQ2G693XWixGVZeLx"}},
      {"maps.js", "const apiKey = process.env.MAPS_KEY || \"AIzaSy2TkS0ODTgtcrymps7S8NZWGuI1dj9GdZ\";", {"Sy2TkS0ODTgtcrymps7S8NZWGuI1dj9GdZ"}},
      {"mail.go", "pass := os.Getenv(\"SMTP_PASS\"); if pass == \"\" { pass = \"Go8dfltQz4\" }", {"Go8dfltQz4"}},
      {"run.sh", "export DB_PASS=Ex8contQz\\\n4restWq", {"Ex8contQz", "4restWq"}},
      {"settings.py", "DB_PASS = \"Py8contQz\" \\\n    \"Py9restWq\"", {"Py8contQz", "Py9restWq"}},
      {"docker-compose.yml", "    environment:\n      - SMTP_PASS=${SMTP_PASS-Dc5dashQz8}", {"Dc5dashQz8"}},
      {"init.sh", "cat > /etc/app/db.conf <<EOF\ndb_pass = Hd8ocPwQz4\nEOF\necho done", {"Hd8ocPwQz4"}},
      {"values.yaml", "auth:\n  rootPass: >-\n    Hy7mlBlkQz3\n  user: app", {"Hy7mlBlkQz3"}},
  };
  return forms;
}

// Values shaped like generated credentials outside a named assignment: a
// call argument, a list item, a value alone on a line or in prose.
const std::vector<HeldOut>& standalone_forms() {
  static const std::vector<HeldOut> forms = {
      {"app.properties", "payment.gateway.salt=Ps4ltQz8xRm7pL2sN9tB4yH6", {"Ps4ltQz8xRm7pL2sN9tB4yH6"}},
      {"app.properties", "es.net.http.auth.pass=Es5nePwQz8", {"Es5nePwQz8"}},
      {"app.properties", "ldap.bind.credentials=Ld6bndQz8x", {"Ld6bndQz8x"}},
      {"app.properties", "mail.smtp.pwd=Ms7pwdQz9x", {"Ms7pwdQz9x"}},
      {"keys.py", "KEYS = [\"Lk8QzR3xWm7pL2sN9tB4yH6jP0dF\", \"Lk9RzS4yXn8qM3tO0uC5zI7kQ1eG\"]",
       {"Lk8QzR3xWm7pL2sN9tB4yH6jP0dF", "Lk9RzS4yXn8qM3tO0uC5zI7kQ1eG"}},
      {"notes.txt", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzXAMPLEKEQ", {"wJalrXUtnFEMI/K7MDENG/bPxRfiCYzXAMPLEKEQ"}},
      {"values.yaml", "allowed:\n  - Yl7QzR3xWm7pL2sN9tB4yH6jP0dFa", {"Yl7QzR3xWm7pL2sN9tB4yH6jP0dFa"}},
      {"README.md", "Call the API with the key `Mk5QzR3xWm7pL2sN9tB4yH6jP0d` for now.", {"Mk5QzR3xWm7pL2sN9tB4yH6jP0d"}},
      {"client.js", "const client = createClient(\"https://db.example.com\", \"kD9vQ2mZt4Lp9sWn3Rb7Xk8vQ2mZt4Lp\");",
       {"kD9vQ2mZt4Lp9sWn3Rb7Xk8vQ2mZt4Lp"}},
      {"config.json", "  \"hmac\": \"f2f4a35e0b4840d963a16f17004224f26bd3d9d4\",", {"f2f4a35e0b4840d963a16f17004224f26bd3d9d4"}},
      {"main.py", "app.config.update(SIGNING=\"eN7vR2kL9pQ4wX8zT3mB6yH1jF5sD0gC\")", {"eN7vR2kL9pQ4wX8zT3mB6yH1jF5sD0gC"}},
      {"setup.sh", "./configure --with-license 0e7d48aa0eaa635b3079a795aa5d65af01c241f92fe754a235dbecb650c0cff5",
       {"0e7d48aa0eaa635b3079a795aa5d65af01c241f92fe754a235dbecb650c0cff5"}},
      {"deploy.yml", "        with:\n          args: --auth mOUh0asBpemeJZkkmkIbIikbX2", {"mOUh0asBpemeJZkkmkIbIikbX2"}},
  };
  return forms;
}

// Ordinary lines near those forms, which must come back as written.
const std::vector<HeldOut>& ordinary_forms() {
  static const std::vector<HeldOut> forms = {
      {"package-lock.json", "      \"integrity\": \"sha512-2a025eb38d43929f38914707a8e108d7Q3AM3UQ867SPQQA43P2FzufTfteSlswRu7BJ86w==\",", {}},
      {"go.sum", "golang.org/x/crypto v0.21.0 h1:X31++rzVUdKhX5sWmSOFZxx8UW/ldWx55cbf08iNAMA=", {}},
      {"CHANGELOG.md", "Fixed in commit 3f786850e387550fdab836ed7e6dc881de23001b (see #412).", {}},
      {"SHA256SUMS", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  quarn.tar.gz", {}},
      {"Dockerfile", "FROM node:20@sha256:578a81645304b0bfaaa908051edb0ed56783b87906f1c94f03f524c818429304", {}},
      {"build.gradle", "    checksum = \"0e7d48aa0eaa635b3079a795aa5d65af01c241f92fe754a235dbecb650c0cff5\"", {}},
      {"flake.lock", "        \"narHash\": \"sha256-pm1eBplLCphTt6qwqdOxb7nfVpz39nafrinZrUc=\",", {}},
      {"run.sh", "pg_dump -h db -U app shop > shop.sql", {}},
      {"run.sh", "psql -h db -U app -W shop", {}},
      {"run.sh", "clickhouse-client --host db --user default --ask-password", {}},
      {"db.py", "conn = psycopg2.connect(dsn)", {}},
      {"mail.py", "server.login(user, password_from_vault())", {}},
      {"app.js", "const auth = require('./auth');", {}},
      {"README.md", "Set `SMTP_PASS` to your mail server's password before the first run.", {}},
      {"search.py", "ELASTIC_PASSWORD = \"<password>\"", {}},
      {"README.md", "mysql -u root -p shop < dump.sql", {}},
      {"docker-compose.yml", "      - DB_PASS=${DB_PASS}", {}},
      {"uuid.txt", "request 123e4567-e89b-12d3-a456-426614174000 done", {}},
      {"styles.css", ".hero { background: url(data:image/png;base64,iVBORw0KGgo=); }", {}},
      {"config.yml", "cache_key: v2-deps-{{ checksum \"package-lock.json\" }}", {}},
  };
  return forms;
}

std::string shown_of(const HeldOut& form) { return quarn::test::preview_shown(form.file, form.text); }

// The forms that showed part of a secret when the set was first measured,
// and the ordinary lines that came back changed then (three of them masked
// whole by the floor for the word "password"), kept as they were found.
const std::set<std::string>& leaked_when_measured() {
  static const std::set<std::string> leaked = {
      "conn = Connection(server, 'cn=admin,dc=example,dc=com', 'Ld4pPwQz8x', auto_bind=True)",
      "client = InfluxDBClient('localhost', 8086, 'root', 'Inf7xPwQz2', 'example')",
      "http -a user:Ht6tpiePwQz https://httpbin.org/basic-auth/user/pass",
      "db2 connect to sample user db2inst1 using Db2PwQz7xL",
      "isql -v ShopDSN appuser Is6qlPwQz3",
      "pdftk in.pdf output out.pdf user_pw Pdf7UsrQz3 owner_pw Pdf8OwnQz4",
      "smbclient -U 'DOMAIN\\user%Sm3bPwQz8x' //srv/share",
      "wpa_passphrase Office Wp5aPskQz9",
      "sshpass -d 3 rsync -a dist/ host:/www 3<<< \"Ss7hpFdQz4\"",
      "id ABIAHTLWE3GPWGCMQEIL",
      "id ACCAXBTIOW0B0RBC5LZU",
      "tavily_client = TavilyClient(\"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\")",
      "ACL SETUSER app on >Rd6aclPwQz ~* +@all",
      "CONFIG SET requirepass \"Rd7cfgPwQz\"",
      "EXEC sp_addlogin 'app', 'Ms8addQz4x';",
      "CONNECT TO sample USER db2inst1 USING Db3cnPwQz8;",
      "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzXAMPLEKEQ",
  };
  return leaked;
}
const std::set<std::string>& changed_when_measured() {
  static const std::set<std::string> changed = {
      "clickhouse-client --host db --user default --ask-password",
      "server.login(user, password_from_vault())",
      "const auth = require('./auth');",
      "Set `SMTP_PASS` to your mail server's password before the first run.",
      // Holds one of the six words: the floor masks it whatever its value.
      "ELASTIC_PASSWORD = \"<password>\"",
  };
  return changed;
}

}  // namespace

// Every held-out form: no secret part shows, except the forms found leaking
// when the set was measured, and the count of those is printed. Ordinary
// lines come back as written.
TEST(CodexMaskingHeldOut, FormsFromDocumentationNotTunedOn) {
  const std::vector<std::pair<const char*, const std::vector<HeldOut>*>> classes = {
      {"constructors", &constructor_forms()}, {"command lines", &command_line_forms()},
      {"tokens", &token_forms()},             {"credential files", &credential_file_forms()},
      {"SQL", &sql_forms()},                  {"references", &reference_forms()},
      {"standalone values", &standalone_forms()},
  };
  size_t total = 0, leaked = 0;
  for (const auto& [name, forms] : classes) {
    size_t class_leaked = 0;
    for (const auto& form : *forms) {
      ++total;
      // A secret's parts stand only in the secret itself, so that what shows
      // of the rest of the line is never counted as a leak.
      std::string rest = form.text;
      for (const auto& secret : form.secrets) {
        for (size_t at = rest.find(secret); at != std::string::npos; at = rest.find(secret)) rest.erase(at, secret.size());
        ASSERT_FALSE(shows_part(rest, secret)) << form.text;
      }
      const std::string shown = shown_of(form);
      bool shows = false;
      for (const auto& secret : form.secrets) shows = shows || shows_part(shown, secret);
      const bool known = leaked_when_measured().count(form.text) > 0;
      class_leaked += shows;
      EXPECT_TRUE(!shows || known) << name << ": " << form.text << "\nshown as\n" << shown;
    }
    leaked += class_leaked;
    std::printf("held-out %s: %zu of %zu show part of a secret\n", name, class_leaked, forms->size());
  }
  size_t changed = 0;
  for (const auto& form : ordinary_forms()) {
    const std::string shown = shown_of(form);
    changed += shown != form.text;
    EXPECT_TRUE(shown == form.text || changed_when_measured().count(form.text)) << form.text << "\nshown as\n" << shown;
  }
  std::printf("held-out: %zu of %zu forms show part of a secret; %zu of %zu ordinary lines changed\n", leaked, total,
              changed, ordinary_forms().size());
}
