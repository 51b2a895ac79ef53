export interface Commands {
  login: { args: LoginArgs; answer: AuthResponseDto };
}
