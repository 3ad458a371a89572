// A client on the JDK's own HTTP client in its default set-up, as a Java program would use it:
// one request per route to 127.0.0.1:PORT, one line per answer: "METHOD PATH STATUS BODY".
// Run with the source launcher: java java_client.java PORT
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.time.Duration;

public class java_client {
  public static void main(String[] args) throws Exception {
    final String base = "http://127.0.0.1:" + args[0];
    final String[][] routes = {
      {"GET", "/"},
      {"GET", "/api/local/status"},
      {"GET", "/api/local/mirror"},
      {"POST", "/api/local/pairing/begin"},
      {"POST", "/api/local/session/end"},
      {"POST", "/api/local/unbind"},
    };
    final HttpClient client = HttpClient.newHttpClient();
    for (String[] route : routes) {
      final HttpRequest request =
          HttpRequest.newBuilder(URI.create(base + route[1]))
              .timeout(Duration.ofSeconds(10))
              .method(route[0], HttpRequest.BodyPublishers.noBody())
              .build();
      final HttpResponse<String> answer =
          client.send(request, HttpResponse.BodyHandlers.ofString());
      System.out.println(
          route[0] + " " + route[1] + " " + answer.statusCode() + " "
              + answer.body().replace('\n', ' '));
    }
  }
}
